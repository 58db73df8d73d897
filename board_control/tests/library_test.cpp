// The component library registered with kr4reg and used by another process: its
// classes and ProgIDs, the board probe of its load, and its unregistration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each test runs the registration tool and then a checking program as shell commands, and judges
// them by exit code and printed text alone. The fixture builds the command lines and points both
// programs at one registry file, so what the first run registers is what the second one finds.
// Registration therefore has to come before any check that expects classes to be created.
struct Outcome {
  int code;
  std::string output;
};

// Standard error is folded into the output, so diagnostics can be matched too. The code stays -1
// when the pipe cannot be opened or the shell does not exit normally, so it never passes for an
// exit of 0.
Outcome RunWithOutput(const std::string& command) {
  Outcome outcome{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return outcome;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) outcome.output.append(buffer, n);
  // The output has been read to its end by now, so the command cannot block on a full pipe while
  // it is waited for.
  const int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

const std::string kLibrary = std::string(KR4_LIB_DIR) + "/libKR4Control.so";

// Every class of the library, by its ProgIDs and, for the device controls sharing theirs, by unit.
const std::vector<std::string> kClasses = {"KR4.DeviceControl",
                                           "KR4.DeviceControl.1",
                                           "unit:single",
                                           "unit:0",
                                           "unit:1",
                                           "unit:2",
                                           "unit:3",
                                           "unit:4",
                                           "unit:5",
                                           "unit:6",
                                           "unit:7",
                                           "KR4.VideoInputChip_SAA7113",
                                           "KR4.VideoInputChip_SAA7113.1",
                                           "KR4.VideoInputChip_SAA7111",
                                           "KR4.VideoInputChip_SAA7111.1",
                                           "KR4.AudioEncoder",
                                           "KR4.AudioEncoder.1"};

class LibraryTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at once apart; tests within one process share the
  // path, so the destructor removes the file between them.
  LibraryTest()
      : registry_(std::filesystem::temp_directory_path() / ("kr4lib-" + std::to_string(getpid()))) {
  }
  ~LibraryTest() override { std::filesystem::remove(registry_); }

  // The options are joined directly to the library path, so a non-empty string must end with a
  // space, as "/u " does.
  Outcome Reg(const std::string& options) {
    return RunWithOutput(Environment("none") + KR4_BIN_DIR "/kr4reg " + options + kLibrary);
  }
  Outcome Check(const std::string& boards, const std::vector<std::string>& names) {
    std::string command = Environment(boards) + "KR4_DEBUG=1 " KR4_BIN_DIR "/kr4control_check";
    for (const std::string& name : names) command += " " + name;
    return RunWithOutput(command);
  }

 private:
  // The quotes keep each value one shell word, so neither may contain a single quote. The trailing
  // space lets another assignment or the program follow.
  std::string Environment(const std::string& boards) {
    return "KR4_REGISTRY='" + registry_.string() + "' KR4_BOARDS='" + boards + "' ";
  }
  std::filesystem::path registry_;
};

bool Has(const Outcome& outcome, const std::string& text) {
  return outcome.output.find(text) != std::string::npos;
}

TEST_F(LibraryTest, RegisteredClassesAreCreatedElsewhereAndTheLoadProbesTheBoard) {
  const Outcome registered = Reg("");
  ASSERT_EQ(registered.code, 0) << registered.output;
  EXPECT_TRUE(Has(registered, "kr4reg: registered ")) << registered.output;

  // A board: the load's probe ran the open sequence and closed the board again.
  Outcome checked = Check("type=1", kClasses);
  EXPECT_EQ(checked.code, 0) << checked.output;
  // The newline matters: without it, "created KR4.AudioEncoder" would also match the line for
  // KR4.AudioEncoder.1.
  for (const std::string& name : kClasses)
    EXPECT_TRUE(Has(checked, "created " + name + "\n")) << name;
  EXPECT_TRUE(Has(checked, "board 0 after load: 0x2024=4 0x1000=15")) << checked.output;
  EXPECT_TRUE(Has(checked, "board 0 reopens")) << checked.output;
  EXPECT_FALSE(Has(checked, "HARDWARE NOT FOUND"));

  // No board: the probe finds none and the library stays loaded.
  checked = Check("none", kClasses);
  EXPECT_EQ(checked.code, 0) << checked.output;
  EXPECT_TRUE(Has(checked, "HARDWARE NOT FOUND")) << checked.output;
  EXPECT_TRUE(Has(checked, "created unit:7\n")) << checked.output;
  EXPECT_TRUE(Has(checked, "no board")) << checked.output;
}

TEST_F(LibraryTest, UnregisteringRemovesEveryClassAndProgId) {
  ASSERT_EQ(Reg("").code, 0);
  const Outcome unregistered = Reg("/u ");
  ASSERT_EQ(unregistered.code, 0) << unregistered.output;
  const Outcome checked = Check("none", kClasses);
  EXPECT_EQ(checked.code, 1);
  // Exit code 1 needs only one failure, so each name is looked for; the colon keeps a ProgID from
  // matching its ".1" form.
  for (const std::string& name : kClasses)
    EXPECT_TRUE(Has(checked, "cannot create " + name + ":")) << checked.output;
}

}  // namespace
