/*
 * Loads capture plug-ins from a temporary folder and checks which drivers end up in the table.
 * Each case copies prepared plug-in files there, lets the loader fill the table, and compares the
 * count and the input names in order. Afterwards every driver is finalized and destroyed before
 * its library is unloaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "general/os/os_library.h"
#include "mab/capture/cap_plugins.h"
#include "mab/capture/internal/cap_engine.h"

namespace {

namespace fs = std::filesystem;

struct PlugInCase {
  const char* name;
  std::vector<std::string> files;        // plug-in variants, copied in this (name) order
  std::vector<const char*> videoInputs;  // of the drivers after the built-in one
};

// The suite takes its test names from this output, so a case name may hold just letters, digits
// and underscores.
void PrintTo(const PlugInCase& c, std::ostream* os) { *os << c.name; }

class PlugInLoading : public testing::TestWithParam<PlugInCase> {};

// The built-in driver comes first; a broken plug-in is left out and a valid one after it
// still loads; the table never holds more than ten drivers.
TEST_P(PlugInLoading, KeepsTheBuiltInDriverAndTheWorkingPlugIns) {
  const PlugInCase& c = GetParam();
  fs::path folder = fs::temp_directory_path() / ("cap_plugins_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (size_t i = 0; i < c.files.size(); ++i) {
    char prefix[24];
    // The two-digit number makes name order equal list order, 09_ before 10_, and lets one variant
    // be copied several times.
    snprintf(prefix, sizeof prefix, "%02zu_", i);
    fs::copy_file(fs::path(CAP_PLUGIN_DIR) / (c.files[i] + ".cpe"),
                  folder / (prefix + c.files[i] + ".cpe"), fs::copy_options::overwrite_existing);
  }
  MAB_CaptureDriver* table[kCapMaxDrivers] = {};
  int32_t count = -1;
  setenv("KR4_CAPTURE_DEVICES", "none", 1);
  ASSERT_EQ(CAP_loadCaptureDrivers(new CAP_Engine(nullptr, nullptr), folder.c_str(), nullptr,
                                   nullptr, table, &count),
            0);
  unsetenv("KR4_CAPTURE_DEVICES");
  ASSERT_EQ(count, int32_t(1 + c.videoInputs.size()));
  // The built-in driver comes from no library, so it has no handle, and the clean-up below has
  // nothing to unload for it.
  EXPECT_EQ(table[0]->getModule(), nullptr);
  for (int32_t i = 1; i < count; ++i) {
    int32_t inputs = 0;
    const char* const* names = nullptr;
    table[i]->getVideoInputs(&inputs, &names);
    ASSERT_EQ(inputs, 1);
    EXPECT_STREQ(names[0], c.videoInputs[size_t(i - 1)]);
    EXPECT_NE(table[i]->getModule(), nullptr);
  }
  for (int32_t i = 0; i < count; ++i) {
    // The handle is read while the driver still exists. The library goes last because the driver's
    // code, including destroy, lives in it.
    void* library = table[i]->getModule();
    EXPECT_EQ(table[i]->finalize(), 0);
    table[i]->destroy();
    if (library) OS_LibraryUnload(library);
  }
  fs::remove_all(folder);
}

std::vector<std::string> Valid(int count) {
  return std::vector<std::string>(size_t(count), "valid");
}

// The broken files leave the built-in driver and one plug-in, a count of 2. Of eleven valid copies
// nine are loaded, which fills the table's ten places.
INSTANTIATE_TEST_SUITE_P(Folders, PlugInLoading,
                         testing::Values(PlugInCase{"NoPlugIn", {}, {}},
                                         PlugInCase{"ValidAfterBrokenOnes",
                                                    {"noexport", "failinit", "nulldriver", "valid"},
                                                    {"Plug-in Pattern"}},
                                         PlugInCase{
                                             "NineAtMost", Valid(11),
                                             std::vector<const char*>(9, "Plug-in Pattern")}),
                         testing::PrintToStringParamName());

}  // namespace
