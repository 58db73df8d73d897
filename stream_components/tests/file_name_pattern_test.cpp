// File-name patterns: date, time and counter escapes, both escape characters,
// unknown and trailing escapes, and a fresh clock reading per escape.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "stream_components/file_name_pattern.h"

namespace {

// 14:05:09 on 10 October 2005.
std::tm FixedTime() {
  // The braces zero the fields not set below. tm_year counts from 1900 and tm_mon from 0, so 105
  // and 9 mean October 2005.
  std::tm time{};
  time.tm_year = 105;
  time.tm_mon = 9;
  time.tm_mday = 10;
  time.tm_hour = 14;
  time.tm_min = 5;
  time.tm_sec = 9;
  return time;
}

struct PatternCase {
  const char* name;
  const char* pattern;
  long counter;
  const char* expected;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.name; }

class FileNamePattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FileNamePattern, Expands) {
  const PatternCase& c = GetParam();
  // FixedTime goes in as a function, not as a value: the expansion calls it when an escape needs
  // the time.
  EXPECT_EQ(sinks::ExpandFileName(c.pattern, c.counter, FixedTime), c.expected);
}

// The counter is padded with zeros to three characters and the sign counts as one of them, so 7
// gives 007, -3 gives -03 and 12345 stays whole. Each name becomes part of a test name, so it must
// be unique and free of spaces.
const PatternCase kCases[] = {
    {"AllThree", "C:\\cap\\rec_%d_?t_%0.mpg", 7, "C:\\cap\\rec_2005-10-10_14-05-09_007.mpg"},
    {"UpperCaseEscapes", "%D %T", 0, "2005-10-10 14-05-09"},
    {"QuestionMarkActsAsPercent", "?d?t?0", 12, "2005-10-1014-05-09012"},
    {"CounterZero", "f%0", 0, "f000"},
    {"CounterPastThreeDigits", "f%0", 12345, "f12345"},
    {"NegativeCounter", "f%0", -3, "f-03"},
    {"UnknownEscapeDisappears", "rec%x.mpg", 0, "rec.mpg"},
    {"EscapedEscapeDisappears", "a%%b??c", 0, "abc"},
    {"TrailingPercentDisappears", "rec%", 0, "rec"},
    {"TrailingQuestionMarkDisappears", "rec?", 0, "rec"},
    {"NoEscapes", "/tmp/plain.mpg", 4, "/tmp/plain.mpg"},
    {"Empty", "", 0, ""},
    {"PathCharactersKept", "/a b/../ü%0", 1, "/a b/../ü001"},
};

INSTANTIATE_TEST_SUITE_P(Escapes, FileNamePattern, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileNamePatternClock, ReadsTheClockAtEachEscape) {
  int readings = 0;
  const auto ticking = [&readings] {
    std::tm time = FixedTime();
    time.tm_sec = readings++;
    return time;
  };
  // The two %t read seconds 0 and 1, %0 reads no clock, and %d makes the third reading.
  EXPECT_EQ(sinks::ExpandFileName("%t|%t|%0|%d", 1, ticking), "14-05-00|14-05-01|001|2005-10-10");
  EXPECT_EQ(readings, 3);
}

TEST(FileNamePatternClock, LocalDateHasAFourDigitYear) {
  // Without a clock argument the date is today's, so only its shape can be checked: 4 + 1 + 2 + 1
  // + 2 = 10 characters.
  const std::string name = sinks::ExpandFileName("%d", 0);
  ASSERT_EQ(name.size(), 10u) << name;
  EXPECT_EQ(name[4], '-');
  EXPECT_EQ(name[7], '-');
}

// Only a counter escape tells the files of one pattern apart; an escaped escape
// leaves a plain '0' behind.
TEST(FileNamePatternCounter, OnlyACounterEscapeNumbersTheFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"o_%0.bmp", true},  {"o_?0.bmp", true},   {"%d_%t_%0", true}, {"o_%d.bmp", false},
      {"o_%t.bmp", false}, {"o_%%0.bmp", false}, {"o_0.bmp", false}, {"o%", false},
  };
  for (const auto& [pattern, numbers] : cases)
    EXPECT_EQ(sinks::NumbersFiles(pattern), numbers) << pattern;
}

}  // namespace
