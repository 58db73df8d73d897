// Frame, millisecond and time-code conversions at 625 and 525 lines.
#include <gtest/gtest.h>

#include <ostream>

#include "quintaloom/internal/time_conversions.h"

namespace {

// One row of the table. The time code is read as two-digit hex groups from the right: frames,
// seconds, minutes, hours, so 0x5927 is 59 seconds and 27 frames.
struct TimeCase {
  long lineStandard;
  int64_t frames, ms, timeCode;
};

// Has to stay in the namespace of TimeCase, since gtest finds it by argument-dependent lookup.
void PrintTo(const TimeCase& c, std::ostream* out) {
  *out << (quint::Is525Lines(c.lineStandard) ? "525 " : "625 ") << c.frames << " frames";
}

class TimeCodes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeCodes, ConvertBothWays) {
  const TimeCase& c = GetParam();
  EXPECT_EQ(quint::FramesToTimeCode(c.lineStandard, c.frames), c.timeCode);
  EXPECT_EQ(quint::TimeCodeToFrames(c.lineStandard, c.timeCode), c.frames);
  // The 525-line rows expect milliseconds rounded up: 1798 frames x 1001 / 30 = 59993.27 gives
  // 59994, which must lead back to 1798.
  EXPECT_EQ(quint::FramesToMilliseconds(c.lineStandard, c.frames), c.ms);
  EXPECT_EQ(quint::MillisecondsToFrames(c.lineStandard, c.ms), c.frames);
}

// 0x1FF carries bits beside 0x100 and is still 525-line; 0x200 is not.
INSTANTIATE_TEST_SUITE_P(
    Tables, TimeCodes,
    ::testing::Values(TimeCase{0, 25, 1000, 0x100}, TimeCase{0, 90000, 3600000, 0x1000000},
                      TimeCase{0x200, 1, 40, 0x1}, TimeCase{0x100, 30, 1001, 0x100},
                      TimeCase{0x100, 1797, 59960, 0x5927}, TimeCase{0x1FF, 1798, 59994, 0x5928},
                      TimeCase{0x100, 1799, 60027, 0x5929}, TimeCase{0x100, 1800, 60060, 0x10002},
                      TimeCase{0x100, 17982, 600000, 0x100000},
                      TimeCase{0x100, 107892, 3599997, 0x1000000}));

// One hour at 25 frames a second is 90000 frames, so 12345 hours put the digits 12345 above the
// six digits of minutes, seconds and frames.
TEST(TimeCodes, HoursAreNotWrappedAndUseFiveDigits) {
  EXPECT_EQ(quint::FramesToTimeCode(0, int64_t(90000) * 12345), 0x12345000000);
  EXPECT_EQ(quint::TimeCodeToFrames(0, 0x12345000000), int64_t(90000) * 12345);
}

}  // namespace
