// A long run's progress: a line a second in a log, whole and without a carriage return; one
// line rewritten in place on a terminal, ended before what follows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "media_files/progress.h"

namespace {

using media::Progress;
using std::chrono::milliseconds;

std::string Written(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// Updates every 50 ms for 3.2 s, shown as they come due.
std::string Updates(bool terminal) {
  std::FILE* file = std::tmpfile();
  const Progress::Clock::time_point start{};
  {
    Progress progress("tool", file, terminal, start);
    for (int i = 1; i <= 64; ++i) {
      const auto now = start + milliseconds(50 * i);
      if (progress.Due(now)) progress.Show(std::to_string(i * 50) + " ms", now);
    }
  }
  std::string text = Written(file);
  std::fclose(file);
  return text;
}

TEST(MediaProgress, ALogGetsAWholeLineASecond) {
  EXPECT_EQ(Updates(false), "tool: 1000 ms\ntool: 2000 ms\ntool: 3000 ms\n");
}

TEST(MediaProgress, ATerminalLineIsRewrittenAndEnded) {
  const std::string text = Updates(true);
  EXPECT_EQ(text.rfind("\rtool: 100 ms\033[K\rtool: 200 ms\033[K", 0), 0u) << text;
  const std::string last = "\rtool: 3200 ms\033[K\n";
  EXPECT_EQ(text.rfind(last), text.size() - last.size()) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

}  // namespace
