// Every test program's main: GoogleTest's, except that a run in which a case was skipped and none
// failed exits with kSkipped, which CTest shows as not run (a skip is no pass: nothing was
// judged). Each skipped case is named on a line of its own with its reason, which the test
// command lists at its end. A case of a suite whose name ends in "Child" is a helper that a
// sibling case runs in a child process with KR4_TEST_CHILD set (`RunInChild`, tests/support):
// elsewhere it is neither listed nor run, so that it never shows as a case that judged nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

constexpr int kSkipped = 77;  // the test entries' SKIP_RETURN_CODE

// The first line of the skip's message, or a note that it gave none.
std::string ReasonOf(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (!part.skipped()) continue;
    std::string reason = part.message();
    reason = reason.substr(0, reason.find('\n'));
    if (!reason.empty()) return reason;
  }
  return "no reason given";
}

// Names each skipped case; how many there were.
int ReportSkipped(const testing::UnitTest& unit) {
  int skipped = 0;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (!test.should_run() || !test.result()->Skipped()) continue;
      std::printf("kr4-skipped: %s.%s: %s\n", suite.name(), test.name(),
                  ReasonOf(*test.result()).c_str());
      ++skipped;
    }
  }
  std::fflush(stdout);
  return skipped;
}

// Leaves the helper cases out of the filter, unless this process is the child that runs one.
void LeaveOutHelpers() {
  if (std::getenv("KR4_TEST_CHILD") != nullptr) return;
  std::string filter = GTEST_FLAG_GET(filter);
  filter += filter.find('-') == std::string::npos ? "-*Child.*" : ":*Child.*";
  GTEST_FLAG_SET(filter, filter);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  LeaveOutHelpers();
  const int failed = RUN_ALL_TESTS();
  if (failed != 0) return failed;
  return ReportSkipped(*testing::UnitTest::GetInstance()) > 0 ? kSkipped : 0;
}
