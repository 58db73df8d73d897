// Lines per second of the engine's debug log (console output into an existing trace
// folder, and a file of its own) and entries per second of the XML event log.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "general/os/os_debug.h"
#include "general/os/os_library.h"
#include "general/os/os_reset.h"
#include "general/util/engine_event_log.h"

namespace {

// A temporary folder holding the configuration file ("{dir}" in it names the folder);
// the logs go there too.
class Setup {
 public:
  explicit Setup(std::string config) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kr4logXXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    for (size_t at; (at = config.find("{dir}")) != std::string::npos;)
      config.replace(at, 5, folder_.string());
    std::string path = (folder_ / "mpeg4.cfg").string();
    FILE* file = fopen(path.c_str(), "w");
    fputs(config.c_str(), file);
    fclose(file);
    setenv("MPEG4_CONFIG", path.c_str(), 1);
    setenv("KR4_LOG_DIR", folder_.c_str(), 1);
    OS_ConfigReset();
    OS_DebugReset();
  }
  ~Setup() { std::filesystem::remove_all(folder_); }

 private:
  std::filesystem::path folder_;
};

void DebugToConsole(benchmark::State& state) {
  Setup setup("");
  char trace[4096];
  OS_ModulePath(trace, sizeof trace, "trace");
  bool made = std::filesystem::create_directory(trace);
  int frame = 0;
  for (auto _ : state)
    OS_DebugInfo("Video", __FILE__, __LINE__, "frame %d encoded, %d bytes", ++frame, 4000);
  state.SetItemsProcessed(state.iterations());
  if (made) std::filesystem::remove_all(trace);
}
BENCHMARK(DebugToConsole);

void DebugToFile(benchmark::State& state) {
  Setup setup("info.output={dir}/info.log\n");
  int frame = 0;
  for (auto _ : state)
    OS_DebugInfo("Video", __FILE__, __LINE__, "frame %d encoded, %d bytes", ++frame, 4000);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DebugToFile);

void EventLogEntries(benchmark::State& state) {
  Setup setup("");
  int frame = 0;
  for (auto _ : state) MAB_EventLogInfo("Video", "frame %d encoded, %d bytes", ++frame, 4000);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EventLogEntries);

}  // namespace

BENCHMARK_MAIN();
