// The test main and the test command's report on a program with a helper case run in a child
// and a case that skips: only the skip shows as not judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

const std::string kFixture = std::string(KR4_BIN_DIR) + "/kr4_test_main_fixture";

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(TestMain, LeavesTheHelperCaseOutOfTheListAndTheRun) {
  const testsupport::ToolResult listed = testsupport::Run(kFixture + " --gtest_list_tests");
  EXPECT_EQ(testsupport::ExitCode(listed), 0) << listed.output;
  EXPECT_NE(listed.output.find("RunsItsHelperInAChild"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("FixtureChild"), std::string::npos) << listed.output;
  const testsupport::ToolResult helped =
      testsupport::Run(kFixture + " --gtest_filter=Fixture.RunsItsHelperInAChild");
  EXPECT_EQ(testsupport::ExitCode(helped), 0) << helped.output;
  EXPECT_EQ(helped.output.find("kr4-skipped"), std::string::npos) << helped.output;
  // A filter of negative patterns alone keeps the helper out as well.
  const testsupport::ToolResult all = testsupport::Run(kFixture + " --gtest_filter=-Fixture.Skips");
  EXPECT_EQ(testsupport::ExitCode(all), 0) << all.output;
  EXPECT_NE(all.output.find("[  PASSED  ] 1 test."), std::string::npos) << all.output;
}

TEST(TestMain, ARunThatSkippedIsNotRunAndNamesTheCase) {
  const testsupport::ToolResult run = testsupport::Run(kFixture);
  EXPECT_EQ(testsupport::ExitCode(run), 77) << run.output;
  EXPECT_NE(run.output.find("\nkr4-skipped: Fixture.Skips: nothing here to judge\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Count(run.output, "kr4-skipped:"), 1) << run.output;
}

// The program's entries as kr4_test registers them, run by ctest and read as the test command
// reads its runs: one entry is not judged, the skip, with its reason.
TEST(TestMain, TheTestCommandReportsOnlyTheSkip) {
  testsupport::TempDir dir;
  const std::string tree = dir.Path().string();
  const testsupport::ToolResult listed =
      testsupport::Run("cmake -D NAME=fixture -D PROGRAM=" + kFixture + " -D DIR=" + tree +
                       " -D OUT=" + tree + "/suites.cmake -D TIMEOUT=60 -D SKIPPED=77 -P " +
                       KR4_SOURCE_DIR + "/cmake/kr4_test_suites.cmake");
  ASSERT_EQ(testsupport::ExitCode(listed), 0) << listed.output;
  std::ofstream(tree + "/CTestTestfile.cmake") << "include(suites.cmake)\n";
  const testsupport::ToolResult ran = testsupport::Run(
      "ctest --test-dir " + tree + " --output-on-failure > " + tree + "/ctest.log");
  EXPECT_EQ(testsupport::ExitCode(ran), 0) << ran.output;
  const testsupport::ToolResult report =
      testsupport::Run(std::string(KR4_SOURCE_DIR) + "/scripts/not-judged " + tree + "/ctest.log " +
                       tree + "/Testing/Temporary/LastTest.log");
  EXPECT_EQ(testsupport::ExitCode(report), 0) << report.output;
  EXPECT_EQ(report.output, "fixture.Fixture: Fixture.Skips: nothing here to judge\n")
      << report.output;
}

// A suite that LONG, SERIAL or ALONE names must be one the program holds: at configure time in
// its sources, and once it is built in its list.
TEST(TestMain, ASuiteNamedForItsCostMustExist) {
  testsupport::TempDir dir;
  const std::string tree = dir.Path().string();
  std::ofstream(tree + "/cases_test.cpp")
      << "TEST(Plain, A) {}\nTEST_F( Fixed ,B) {}\nINSTANTIATE_TEST_SUITE_P(Pre,\n  Param, x);\n";
  std::ofstream(tree + "/check.cmake")
      << "include(" << KR4_SOURCE_DIR << "/cmake/kr4_test_names.cmake)\n"
      << "kr4_test_suites_defined(program SOURCES cases_test.cpp NAMES ${NAMES})\n";
  const auto configure = [&](const std::string& names) {
    return testsupport::Run("cd " + tree + " && cmake -D 'NAMES=" + names + "' -P check.cmake");
  };
  const testsupport::ToolResult known = configure("Plain=30;Fixed;Pre/Param");
  EXPECT_EQ(testsupport::ExitCode(known), 0) << known.output;
  for (const std::string renamed : {"Plan", "Param", "Pre/Plain", "Post/Param=5"}) {
    const testsupport::ToolResult refused = configure(renamed);
    EXPECT_NE(testsupport::ExitCode(refused), 0) << renamed << "\n" << refused.output;
    EXPECT_NE(refused.output.find("names the test suite " + renamed.substr(0, renamed.find('='))),
              std::string::npos)
        << refused.output;
  }
  const testsupport::ToolResult built = testsupport::Run(
      "cmake -D NAME=fixture -D PROGRAM=" + kFixture + " -D DIR=" + tree + " -D OUT=" + tree +
      "/suites.cmake -D TIMEOUT=60 -D SKIPPED=77 -D SERIAL=Fixture,FixtureChild -P " +
      KR4_SOURCE_DIR + "/cmake/kr4_test_suites.cmake");
  EXPECT_NE(testsupport::ExitCode(built), 0) << built.output;
  EXPECT_NE(built.output.find("fixture has no test suite FixtureChild"), std::string::npos)
      << built.output;
}

}  // namespace
