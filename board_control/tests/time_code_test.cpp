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
  EXPECT_EQ(MillisecondsToFrames(pal, 1039), 25);
  EXPECT_EQ(MillisecondsToFrames(pal, 1040), 26);
  EXPECT_EQ(FramesToMilliseconds(ntsc, 30), 1001);
  EXPECT_EQ(MillisecondsToFrames(ntsc, 1001), 30);
  EXPECT_EQ(FramesToMilliseconds(secam, 25), 1000);
}

}  // namespace
}  // namespace boardctl
