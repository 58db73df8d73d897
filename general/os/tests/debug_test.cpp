/*
 * Checks the log's line format, its settings, the on and off rules, file output and asserts. The
 * fixture registers itself as the debugger sink, so lines sent there gather in lines_. A test
 * first installs its settings with Use, then logs, then compares what was gathered.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "general/os/os_config.h"
#include "general/os/os_debug.h"
#include "general/os/tests/os_test_helpers.h"
#include "win32/debug.h"

namespace {

// Collects what reaches the debugger output ("log" = true).
class DebugLog : public testing::Test {
 protected:
  void SetUp() override {
    Kr4SetDebugSink(
        [](const char* text, void* self) { static_cast<DebugLog*>(self)->lines_.push_back(text); },
        this);
  }
  // The sink holds a pointer to this fixture, which is destroyed after the test, so it must be
  // unhooked here.
  void TearDown() override { Kr4SetDebugSink(nullptr, nullptr); }
  void Use(const std::string& config) { ostest::UseConfig(folder_, "log=true\n" + config); }

  ostest::TempFolder folder_;
  std::vector<std::string> lines_;
};

TEST_F(DebugLog, WarningLineHasFileLineLevelCategoryAndDate) {
  Use("");
  OS_DebugWarning("Engine", "F", 12, "T");
  ASSERT_EQ(lines_.size(), 1u);
  time_t now = time(nullptr);
  char date[32];
  ctime_r(&now, date);
  const std::string prefix = "F(12) : [warning:Engine] T (";
  // 24 is the length of ctime's text without its newline, and 2 is for the closing ")\n". The
  // clock may tick between logging and this check, so of the date only the weekday is compared.
  ASSERT_EQ(lines_[0].size(), prefix.size() + 24 + 2) << lines_[0];
  EXPECT_EQ(lines_[0].substr(0, prefix.size()), prefix);
  EXPECT_EQ(lines_[0].substr(prefix.size(), 4), std::string(date, 4));  // the weekday
  EXPECT_EQ(lines_[0].substr(lines_[0].size() - 2), ")\n");
}

TEST_F(DebugLog, LineNumbersAndFlags) {
  Use("log.linenumber=true\nLOG.FULLDATE=false\nlog.shortFilenames=TRUE\n");
  // Slash, backslash and colon all end a folder part, which leaves MAB_x.cpp. The trailing "\r\n"
  // becomes a single newline, and a null category or file prints as "?".
  OS_DebugInfo(nullptr, "a/b\\c:MAB_x.cpp", 3, "one\r\n");
  OS_DebugError("Cat", nullptr, 4, "%d", 2);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "  1 MAB_x.cpp(3) : [info:?] one\n");
  EXPECT_EQ(lines_[1], "  2 ?(4) : [error:Cat] 2\n");
}

TEST_F(DebugLog, FirstMatchingRuleWins) {
  // The off rule covers every category in files starting with MAB_, so the later, narrower on rule
  // comes too late for MAB_Engine.cpp. The warning rule ignores case and hides "quiet" in OS.cpp,
  // but not "Loud".
  Use("log.fulldate=false\nerror.off=MAB_* *\nerror.on=MAB_Engine Start\nwarning.off=os.Quiet\n");
  OS_DebugError("Start", "src/MAB_Engine.cpp", 1, "hidden");
  OS_DebugError("Start", "src/Other.cpp", 2, "shown");
  OS_DebugWarning("quiet", "OS.cpp", 3, "hidden");
  OS_DebugWarning("Loud", "OS.cpp", 4, "shown");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[0].find("(2)"), std::string::npos);
  EXPECT_NE(lines_[1].find("(4)"), std::string::npos);
}

TEST_F(DebugLog, The33rdRuleStopsTheWalk) {
  std::string config = "log.fulldate=false\n";
  // file0 to file31 make up the 32 rules that count. The 33rd, file32, has no effect, and neither
  // does the log.linenumber setting after it, so the expected line carries no counter.
  for (int i = 0; i < 33; ++i) config += "info.off=file" + std::to_string(i) + "\n";
  Use(config + "log.linenumber=true\n");
  OS_DebugInfo("c", "file31.cpp", 1, "hidden");
  OS_DebugInfo("c", "file32.cpp", 2, "shown");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "file32.cpp(2) : [info:c] shown\n");
}

TEST_F(DebugLog, FileOutputMovesToBakPastTheLimit) {
  std::string file = folder_.File("warn.log");
  // A line here is about 347 characters: 300 of text plus prefix and date. Two make 694 and stay,
  // the third brings 1041, past 1024, and the file is moved right after that write.
  Use("log.max=1\nwarning.output=" + file + "\n");
  std::string text(300, 'x');
  for (int i = 0; i < 2; ++i) OS_DebugWarning("c", "f", i, "%s", text.c_str());
  EXPECT_FALSE(std::filesystem::exists(file + ".bak"));
  OS_DebugWarning("c", "f", 2, "%s", text.c_str());
  EXPECT_TRUE(std::filesystem::exists(file + ".bak"));
  EXPECT_FALSE(std::filesystem::exists(file));
  OS_DebugWarning("c", "f", 9, "after");
  EXPECT_LT(std::filesystem::file_size(file), 1024u);
  // Warnings sent to a file do not reach the debugger sink as well.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(DebugLog, AssertLogsAndGoesOn) {
  Use("log.fulldate=false\n");
  EXPECT_EQ(OS_DebugAssertEx("f.cpp", 5, "x != 0", "why"), 0);
  EXPECT_EQ(OS_ASSERT(1 + 1 == 3), 0);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "f.cpp(5) : [error:assert] Assert: x != 0 (why)\n");
  EXPECT_NE(lines_[1].find("Assert: 1 + 1 == 3"), std::string::npos);
}

// The first log call loads the configuration, so the report of the overflow comes out ahead of the
// message that triggered it.
TEST_F(DebugLog, OverfullConfigurationIsReportedThroughTheLog) {
  std::string config = "log.fulldate=false\n";
  for (size_t i = 0; i < OS_CONFIG_MAX_ENTRIES + 20; ++i)
    config.append("k").append(std::to_string(i)).append("=v\n");
  Use(config);
  OS_DebugInfo("c", "f", 1, "first");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[0].find("[error:assert] Assert: !failed"), std::string::npos) << lines_[0];
  EXPECT_EQ(lines_[1], "f(1) : [info:c] first\n");
}

}  // namespace
