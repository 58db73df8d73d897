// A test program that the test main's own tests run: a helper case that its sibling runs in a
// child process, a case that skips, and the test main of every test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(FixtureChild, SeesTheChildsEnvironment) {
  const char* word = std::getenv("FIXTURE_WORD");
  EXPECT_EQ(std::string(word != nullptr ? word : ""), "child");
}

TEST(Fixture, RunsItsHelperInAChild) {
  const testsupport::ToolResult child =
      testsupport::RunInChild("FixtureChild.SeesTheChildsEnvironment", "FIXTURE_WORD=child");
  EXPECT_EQ(testsupport::ExitCode(child), 0) << child.output;
  EXPECT_NE(child.output.find("[       OK ] FixtureChild.SeesTheChildsEnvironment"),
            std::string::npos)
      << child.output;
}

TEST(Fixture, Skips) { GTEST_SKIP() << "nothing here to judge\nnor on this line"; }

}  // namespace
