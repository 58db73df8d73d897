/*
 * Checks conversions between frame counts, time codes, milliseconds and nanosecond run times, all
 * driven by a frame rate held as a fraction n/d. A table of cases takes a frame count to its time
 * code and back, with the rate looked up from the standard's number. The plain tests cover
 * milliseconds and the counting of whole periods; the latter builds its rates directly, without
 * the lookup.
 */
#include "board_control/time_code.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace boardctl {
namespace {

struct TimeCodeCase {
  const char* name;
  long standard;
  int64_t frames;
  // Binary-coded decimal, two digits each for minutes, seconds and frames, hours in the digits
  // above: 90061 frames at 25 per second are 1 h, 2 s and 11 frames, 0x01000211. Five hour digits
  // need more than 32 bits.
  int64_t timeCode;
};

void PrintTo(const TimeCodeCase& c, std::ostream* os) { *os << c.name; }

class TimeCodeTest : public ::testing::TestWithParam<TimeCodeCase> {};

TEST_P(TimeCodeTest, FramesAndTimeCodeConvertBothWays) {
  const FrameRate rate = FrameRateOfStandard(GetParam().standard);
  EXPECT_EQ(FramesToTimeCode(rate, GetParam().frames), GetParam().timeCode);
  EXPECT_EQ(TimeCodeToFrames(rate, GetParam().timeCode), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(
    Standards, TimeCodeTest,
    ::testing::Values(TimeCodeCase{"Pal_1h_2s_11f", 1, 3600 * 25 + 2 * 25 + 11, 0x01000211},
                      TimeCodeCase{"Pal_zero", 0, 0, 0},
                      TimeCodeCase{"Pal_hours_use_five_digits", 1, int64_t(12345) * 3600 * 25,
                                   0x12345000000},
                      // 29.97 drop-frame: the minute opens at frame 2.
                      TimeCodeCase{"Ntsc_1min_3f", 256, 1800, 0x00010003},
                      TimeCodeCase{"Ntsc_last_of_first_minute", 257, 1798, 0x00005929},
                      TimeCodeCase{"Ntsc_minute_skips_frames_0_and_1", 256, 1799, 0x00010002}),
    [](const ::testing::TestParamInfo<TimeCodeCase>& info) {
      return std::string(info.param.name);
    });

TEST(FrameRateTest, MillisecondsFollowTheStandardsRate) {
  const FrameRate pal = FrameRateOfStandard(1), ntsc = FrameRateOfStandard(258),
                  secam = FrameRateOfStandard(513);
  EXPECT_EQ(FramesToMilliseconds(pal, 25), 1000);
  // A frame begun is not counted: at 40 ms each, 1039 ms is 25.975 frames and gives 25.
  EXPECT_EQ(MillisecondsToFrames(pal, 1039), 25);
  EXPECT_EQ(MillisecondsToFrames(pal, 1040), 26);
  EXPECT_EQ(FramesToMilliseconds(ntsc, 30), 1001);
  EXPECT_EQ(MillisecondsToFrames(ntsc, 1001), 30);
  EXPECT_EQ(FramesToMilliseconds(secam, 25), 1000);
}

// The run's periods count right however long it lasts: 100 hours and the 1e7 s kr4host accepts,
// at both rates (the NTSC product of nanoseconds and 30000 passes 64 bits after 85.4 hours); a
// period's end is where the count steps, to the nanosecond.
TEST(FrameRateTest, PeriodsCountRightOverAWeeksRun) {
  constexpr int64_t kSecond = 1000000000;
  const FrameRate pal{25, 1}, ntsc{30000, 1001};
  struct Case {
    FrameRate rate;
    int64_t seconds, periods;
  } const cases[] = {{ntsc, 100 * 3600, 10789210},
                     {ntsc, 10000000, 299700299},
                     {pal, 100 * 3600, 9000000},
                     {pal, 10000000, 250000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.n) + "/" + std::to_string(c.rate.d) + " over " +
                 std::to_string(c.seconds) + " s");
    EXPECT_EQ(WholePeriods(c.rate, c.seconds * kSecond), c.periods);
    const int64_t end = PeriodsToNanoseconds(c.rate, c.periods);
    EXPECT_LE(end, c.seconds * kSecond);
    EXPECT_GT(end, c.seconds * kSecond - PeriodsToNanoseconds(c.rate, 1) - 1);
    // At 30000/1001 a period lasts 33366666.67 ns, so its end can fall between two nanoseconds;
    // probing one past and one short of the computed end allows for that fraction.
    EXPECT_EQ(WholePeriods(c.rate, end + 1), c.periods);
    EXPECT_EQ(WholePeriods(c.rate, PeriodsToNanoseconds(c.rate, c.periods + 1) + 1), c.periods + 1);
    EXPECT_EQ(WholePeriods(c.rate, PeriodsToNanoseconds(c.rate, c.periods + 1) - 1), c.periods);
  }
  // A time before the run's start gives no periods, not a negative count.
  EXPECT_EQ(WholePeriods(ntsc, -kSecond), 0);
}

}  // namespace
}  // namespace boardctl
