/*
 * Builds the driver table in two stages: the built-in driver must initialise before the folder is
 * searched, then plug-in files are loaded and initialised in name order. A driver enters the table
 * only after its init returned 0, and a plug-in's driver has been given its library handle by
 * then.
 */
#include "mab/capture/cap_plugins.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "general/os/os_debug.h"
#include "general/os/os_library.h"
#include "mab/capture/internal/cap_engine.h"

namespace {

const char kPlugInsCategory[] = "CAP_PlugIns";

// The "*.cpe" files of a folder, in name order.
std::vector<std::string> PlugInFiles(const char* folder) {
  std::vector<std::string> files;
  // A folder that cannot be opened gives an empty list: with an error code the iterator starts at
  // its end instead of throwing.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".cpe" && entry.is_regular_file(error))
      files.push_back(entry.path().string());
  // Directory order is unspecified; sorting keeps table positions repeatable between runs.
  std::sort(files.begin(), files.end());
  return files;
}

// The plug-in's driver with its library handed to it, or null with the library unloaded.
MAB_CaptureDriver* LoadPlugIn(const std::string& file, MAB_BufferPool* audioPool,
                              MAB_BufferPool* videoPool) {
  OS_Library library = nullptr;
  if (OS_LibraryLoad(file.c_str(), &library) != 0) return nullptr;
  void* symbol = nullptr;
  MAB_CaptureDriver* driver = nullptr;
  if (OS_LibraryGetSymbol(library, "Capture_createInstance", &symbol) == 0 &&
      reinterpret_cast<CAP_CreateInstance>(symbol)(audioPool, videoPool, &driver) == 0 && driver) {
    driver->setModule(library);
    if (driver->init() == 0) return driver;
    // The driver's code lives in the library, so both calls must come before the unload.
    driver->finalize();
    driver->destroy();
  }
  OS_LibraryUnload(library);
  return nullptr;
}

}  // namespace

// Takes builtIn over: a failing init destroys it and leaves table and count untouched.
int32_t CAP_loadCaptureDrivers(MAB_CaptureDriver* builtIn, const char* folder,
                               MAB_BufferPool* audioPool, MAB_BufferPool* videoPool,
                               MAB_CaptureDriver** table, int32_t* count) {
  if (int32_t result = builtIn->init()) {
    builtIn->destroy();
    return result;
  }
  int32_t kept = 0;
  table[kept++] = builtIn;
  for (const std::string& file : PlugInFiles(folder)) {
    // The built-in driver and nine plug-ins fill the ten entries; later files are logged without
    // being loaded.
    if (kept == kCapMaxDrivers) {
      OS_DebugWarning(kPlugInsCategory, __FILE__, __LINE__,
                      "capture plug-in %s skipped: the driver table is full", file.c_str());
      continue;
    }
    if (MAB_CaptureDriver* driver = LoadPlugIn(file, audioPool, videoPool)) table[kept++] = driver;
  }
  *count = kept;
  return 0;
}

int32_t MAB_loadCaptureDrivers(MAB_BufferPool* audioPool, MAB_BufferPool* videoPool,
                               MAB_CaptureDriver** table, int32_t* count) {
  char folder[4096];
  // An empty folder marks a failed lookup and becomes the working directory below.
  if (!OS_ModulePath(folder, sizeof folder, "")) folder[0] = '\0';
  return CAP_loadCaptureDrivers(new CAP_Engine(audioPool, videoPool), folder[0] ? folder : ".",
                                audioPool, videoPool, table, count);
}
