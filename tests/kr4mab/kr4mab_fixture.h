// kr4mab's tests: the tool run on clips the suite makes, and ffprobe/ffmpeg as judges.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "general/os/tests/os_test_helpers.h"

namespace kr4mabtest {

// Runs the tool, ffmpeg and ffprobe as shell commands and hands their text and status to the
// tests. One temporary folder per suite holds the clips and outputs; it must exist before a path
// is built, so a derived suite with its own setup calls this one first.
const std::string kTool = std::string(KR4_BIN_DIR) + "/kr4mab";

struct ToolRun {
  int status;
  std::string output;  // standard output, then standard error
};

class Kr4mab : public testing::Test {
 protected:
  // Small clips for the whole suite: a few 4:2:0 and 4:2:2 pictures.
  static void SetUpTestSuite() {
    folder_ = new ostest::TempFolder;
    // At 25 fps, 0.2 s gives 5 pictures per clip.
    for (const char* format : {"yuv420p", "yuv422p"})
      Make("-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 -pix_fmt " + std::string(format) + " " +
           Path(std::string(format) + ".y4m"));
  }
  // A 10 s CIF clip at 25 fps and 10 s of stereo tone, made once for the tests that use them.
  static void MakeLongClips() {
    // One command writes both clips, so the sound file, its second output, stands for the pair.
    if (std::filesystem::exists(Path("tone.wav"))) return;
    Make("-f lavfi -i testsrc=size=352x288:rate=25 -t 10 -pix_fmt yuv420p " + Path("cif.y4m") +
         " -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 10 " + Path("tone.wav"));
  }
  static void Make(const std::string& arguments) {
    int status = 0;
    const std::string made =
        ostest::RunCommand("ffmpeg -nostdin -v error " + arguments + " 2>&1", &status);
    // A failed assertion returns only from here; the caller runs on.
    ASSERT_EQ(status, 0) << made;
  }
  static void TearDownTestSuite() {
    delete folder_;
    // Suites in one process share this pointer, and the next one's setup fills it again.
    folder_ = nullptr;
  }
  void SetUp() override { setenv("KR4_LOG_DIR", Path("log").c_str(), 1); }

  static std::string Path(const std::string& name) { return folder_->File(name); }
  static ToolRun Tool(const std::string& arguments) {
    ToolRun run;
    run.output = ostest::RunCommand(kTool + " " + arguments + " 2>&1", &run.status);
    return run;
  }
  static std::string Probe(const std::string& file, const std::string& entries) {
    int status = 0;
    // The status is dropped: error text joins the result, so comparisons with expected values
    // fail.
    return ostest::RunCommand("ffprobe -v error " + entries + " -of csv=p=0 '" + file + "' 2>&1",
                              &status);
  }
  static std::vector<double> PacketTimes(const std::string& file, int stream) {
    std::istringstream lines(Probe(
        file, "-select_streams " + std::to_string(stream) + " -show_entries packet=pts_time"));
    std::vector<double> times;
    // Times keep packet order, not display order; text that is no number, such as "N/A", becomes
    // 0.
    for (std::string line; std::getline(lines, line);) times.push_back(std::atof(line.c_str()));
    return times;
  }
  static bool Decodes(const std::string& file, const std::string& maps) {
    int status = 0;
    std::string errors = ostest::RunCommand(
        "ffmpeg -nostdin -v error -xerror -i '" + file + "' " + maps + " -f null - 2>&1", &status);
    // ffmpeg can print an error yet exit with 0, so silence is required too.
    return status == 0 && errors.empty();
  }

  static inline ostest::TempFolder* folder_ = nullptr;
};

}  // namespace kr4mabtest
