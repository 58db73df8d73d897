// kr4host: runs a graph of components, or lists a component's parameters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/runtime.h"
#include "host/kr4host/graph_runner.h"
#include "host/kr4host/parameter_listing.h"
#include "media_files/run_files.h"
#include "media_files/standard_streams.h"
#include "registry/registry.h"

namespace {

constexpr const char* kUsage =
    "usage: kr4host run GRAPH.xml [--seconds N]\n"
    "       kr4host params COMPONENT\n"
    "run: creates the components the graph file names (docs/kr4host-graph.md), connects\n"
    "and starts them, prints progress once a second, stops after N seconds or at the end\n"
    "of every stream, and saves the components' settings back into the graph file.\n"
    "params: lists the parameters of a component given by ProgID or {CLSID}.\n"
    "Components come from the registered component libraries (kr4reg).\n"
    "Examples:\n"
    "  kr4host run dvd.xml --seconds 10\n"
    "  kr4host params KR4.VideoRender\n";

// Gives back the exit code, so that a caller can report the problem and return in one statement.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "kr4host: %s\n", problem.c_str());
  return 2;
}

// The whole text must be a number: "10" leaves end at the terminating null and passes, "10s"
// leaves it at the s and fails. Empty text fails because end stays at text, and NaN because its
// comparisons are false.
bool ParseSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  *seconds = std::strtod(text, &end);
  return end != text && *end == '\0' && *seconds >= 0 && *seconds <= 1e7;
}

int Run(int argc, char** argv) {
  RunOptions options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      // ++i steps onto the value, so the loop doesn't take it for the graph path. The argc test
      // comes first because argv[argc] is null and must not reach strtod.
      if (++i == argc || !ParseSeconds(argv[i], &options.seconds))
        return Usage("--seconds needs a number of seconds, 0 to 10000000");
    } else if (argv[i][0] == '-') {
      return Usage(std::string("unknown option ") + argv[i] + ": run takes --seconds N");
    } else if (!options.graphPath.empty()) {
      return Usage(std::string("unexpected argument ") + argv[i]);
    } else {
      options.graphPath = argv[i];
    }
  }
  if (options.graphPath.empty()) return Usage("run needs a graph file");
  // The components are found in the registry: no output of the graph may write over it.
  const media::RunInput registry(Kr4RegistryPath());
  // registry is a local, so it stays in place until RunGraph has returned.
  return RunGraph(options);
}

int Params(int argc, char** argv) {
  if (argc == 3 && argv[2][0] != '-') return ListParameters(argv[2]);
  if (argc > 2 && argv[2][0] == '-')
    return Usage(std::string("unknown option ") + argv[2] + ": params takes no option");
  // One argument has been dealt with above, so argc is 2 when the component is absent and over 3
  // when there are too many.
  return Usage(argc == 2 ? "params needs a COMPONENT" : "params takes one COMPONENT");
}

}  // namespace

int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4host");
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Help has already returned, so COM is started just for the commands. Run and Params return
  // their code instead of exiting, which lets their local objects go before CoUninitialize.
  CoInitialize(nullptr);
  int code;
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) code = Run(argc, argv);
  else if (argc >= 2 && std::strcmp(argv[1], "params") == 0) code = Params(argc, argv);
  else if (argc >= 2)
    code = Usage(std::string(argv[1][0] == '-' ? "unknown option " : "unknown command ") + argv[1] +
                 ": it takes the command run or params, or --help");
  else code = Usage("needs a command: run or params");
  CoUninitialize();
  return code;
}
