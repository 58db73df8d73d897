// kr4reg [/u] LIBRARY...: registers or unregisters component libraries, as
// regsvr32 does. Stops at the first library that fails.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "com/activation.h"
#include "media_files/standard_streams.h"
#include "registry/registry.h"
#include "win32/debug.h"
#include "win32/module.h"

namespace {

constexpr const char* kUsage =
    "usage: kr4reg [/u] LIBRARY...\n"
    "Registers each component library (calls its DllRegisterServer), or with /u\n"
    "unregisters it (DllUnregisterServer). The registry is the file that KR4_REGISTRY\n"
    "names, else ~/.config/kr4/registry.\n"
    "Example:\n"
    "  KR4_REGISTRY=build/release/kr4.registry kr4reg build/release/lib/libKR4Control.so\n";

// Hands the code back so that a caller can report and return in one statement.
int Fail(int code, const std::string& library, const std::string& why) {
  std::fprintf(stderr, "kr4reg: %s: %s\n", library.c_str(), why.c_str());
  return code;
}

// The loader's own explanation, one line.
std::string LoaderText(const std::string& captured) {
  // Trailing line ends go first, or the search below would find the last one and return nothing:
  // "a\nb\n" gives "b".
  std::string text = captured;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Returns 2 when the library's entry point could not be reached, 1 when it ran and failed, and 0
// on success.
int Process(const std::string& library, bool unregister) {
  char path[PATH_MAX];
  // Gives an absolute path with links resolved, so a bare file name means the one in the current
  // folder.
  if (!realpath(library.c_str(), path)) return Fail(2, library, "no such file");
  if (std::filesystem::is_directory(path))
    return Fail(2, library, "is a folder, not a library: name the library file in it");
  HMODULE module = nullptr;
  HRESULT hr;
  {
    // The capture must still be alive where the load failure quotes its text; the block ends it
    // before the entry point runs.
    Kr4DebugCapture loaderOutput;
    hr = Kr4LoadComServer(path, &module);
    if (hr == CO_E_DLLNOTFOUND)
      return Fail(2, library, "cannot load: " + LoaderText(loaderOutput.Text()));
  }
  if (FAILED(hr)) return Fail(2, library, "its DllMain refused the load");
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto call = reinterpret_cast<Kr4DllFunction>(GetProcAddress(module, entry));
  if (!call) return Fail(2, library, std::string("not a component library (no ") + entry + ")");
  hr = call();
  // A registry file that cannot be used is named with its damaged line, not left to a code.
  if (const std::string fault = Kr4RegistryFault(); FAILED(hr) && !fault.empty())
    return Fail(1, library, fault);
  if (FAILED(hr)) {
    // "0x", eight digits and the closing zero take 11 of the 16 bytes.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    return Fail(1, library, std::string(entry) + " failed with " + code);
  }
  std::printf("kr4reg: %s %s\n", unregister ? "unregistered" : "registered", path);
  return 0;
}

}  // namespace

// Switches count only before the first library: a later "/u" is taken as a path.
int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4reg");
  bool unregister = false;
  int first = 1;
  // A switch is a slash and one letter; any other word is a library's path, "/opt" too.
  for (; first < argc && argv[first][0] == '/' && std::strlen(argv[first]) == 2; ++first) {
    if (std::strcmp(argv[first], "/u") == 0 || std::strcmp(argv[first], "/U") == 0) {
      unregister = true;
    } else {
      std::fprintf(stderr, "kr4reg: unknown option %s (see --help)\n", argv[first]);
      return 2;
    }
  }
  // Looked at after the switches, so "/u --help" prints the usage too, while --help after a
  // library is refused below as an unknown option.
  if (first < argc &&
      (std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == argc) {
    std::fputs("kr4reg: needs a LIBRARY (see --help)\n", stderr);
    return 2;
  }
  // The whole list is checked before any library is loaded, so a mistyped option cannot leave the
  // work half done. A lone "-" passes as a path.
  for (int i = first; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "kr4reg: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  for (int i = first; i < argc; ++i) {
    // Libraries handled before the failing one keep their new state; nothing is rolled back.
    int rc = Process(argv[i], unregister);
    if (rc != 0) return rc;
  }
  return 0;
}
