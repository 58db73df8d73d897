/*
 * Pins down how MAB_WallClock turns arrival times, given in ticks of 100 ns, into a smoothed
 * reference and a time in milliseconds that runs behind it by the configured delay. Apart from the
 * test of the default time base, the clocks run on FakeTime, which moves only when a test adds to
 * gEngineMs, so exact values can be expected. The delay setting has to be written before a clock
 * is constructed, which SetUp does for the tests that need no other value.
 */
#include <gtest/gtest.h>

#include "general/os/tests/os_test_helpers.h"
#include "mab/plumbing/mab_wall_clock.h"

namespace {

uint64_t gEngineMs = 0;
uint64_t FakeTime() { return gEngineMs; }

constexpr int64_t kTicksPerMs = 10000;

class WallClock : public testing::Test {
 protected:
  // An empty string leaves the setting out altogether, so the clock falls back to its own default.
  void UseDelay(const std::string& seconds) {
    ostest::UseConfig(folder_, seconds.empty() ? "" : "dejitter.delay=" + seconds + "\n");
  }
  void SetUp() override {
    gEngineMs = 100000;
    UseDelay("0.2");
  }
  void TearDown() override { ostest::UseConfig(folder_, ""); }

  ostest::TempFolder folder_;
};

TEST_F(WallClock, HasNoTimeBeforeTheFirstArrival) {
  MAB_WallClock clock(FakeTime);
  EXPECT_EQ(clock.now(), 0);
  EXPECT_EQ(clock.getReference(), -1);
}

TEST_F(WallClock, FirstArrivalIsTakenAsItIsAndHeldBackByTheDelay) {
  MAB_WallClock clock(FakeTime);
  clock.setReference(5000 * kTicksPerMs);
  EXPECT_EQ(clock.getReference(), 5000 * kTicksPerMs);
  // 5000 ms less the 200 ms delay; the 37 ms of engine time below then pass one to one.
  EXPECT_EQ(clock.now(), 4800);
  gEngineMs += 37;
  EXPECT_EQ(clock.now(), 4837);
}

TEST_F(WallClock, RegularArrivalsAreFollowedAndALateOneMovesItByATenth) {
  MAB_WallClock clock(FakeTime);
  const int64_t start = 2000;
  for (int i = 0; i < 10; ++i) {
    clock.setReference((start + i * 40) * kTicksPerMs);
    EXPECT_EQ(clock.getReference(), (start + i * 40) * kTicksPerMs) << "arrival " << i;
    gEngineMs += 40;
  }
  clock.setReference((start + 400 + 100) * kTicksPerMs);  // 100 ms late
  // The estimate has run on to 2400 ms and the arrival says 2500: 9/10 of the estimate and 1/10 of
  // the arrival make 2410.
  EXPECT_EQ(clock.getReference(), (start + 400 + 10) * kTicksPerMs);
}

TEST_F(WallClock, EarlyArrivalsMoveMoreWeightToTheEstimate) {
  MAB_WallClock clock(FakeTime);
  clock.setReference(1000 * kTicksPerMs);
  // Second arrival 50 ms late: 9/10 of it, 1/10 of the estimate.
  clock.setReference(1050 * kTicksPerMs);
  // Engine time stands still, so the estimate is still 1000 ms: 0.9 * 1050 + 0.1 * 1000 = 1045.
  EXPECT_EQ(clock.getReference(), (1000 + 45) * kTicksPerMs);
}

TEST_F(WallClock, ResetTakesTheNextArrivalUnweighted) {
  MAB_WallClock clock(FakeTime);
  // Twelve arrivals build up the weight of the estimate, which would hold the reference near 777
  // ms if the reset kept it.
  for (int i = 0; i < 12; ++i) clock.setReference(777 * kTicksPerMs);
  clock.reset();
  EXPECT_EQ(clock.now(), 0);
  EXPECT_EQ(clock.getReference(), -1);
  clock.setReference(9 * kTicksPerMs);
  EXPECT_EQ(clock.getReference(), 9 * kTicksPerMs);
}

TEST_F(WallClock, NegativeArrivalIsReportedAndTaken) {
  MAB_WallClock clock(FakeTime);
  clock.setReference(-5 * kTicksPerMs);
  EXPECT_EQ(clock.getReference(), -5 * kTicksPerMs);
  EXPECT_EQ(clock.now(), 0);  // a negative reference reads as none
}

TEST_F(WallClock, RunsOnTheEngineTimeBaseByDefault) {
  MAB_WallClock clock;
  clock.setReference(0);
  EXPECT_LE(clock.now(), -199);  // the delay, and at most a millisecond or so passed
  EXPECT_GE(clock.now(), -200);
}

struct DelayCase {
  const char* name;
  const char* seconds;
  int32_t delayMs;
};

class WallClockDelay : public WallClock, public testing::WithParamInterface<DelayCase> {};

TEST_P(WallClockDelay, IsTheSettingInWholeMilliseconds) {
  UseDelay(GetParam().seconds);
  MAB_WallClock clock(FakeTime);
  EXPECT_EQ(clock.delayMs(), GetParam().delayMs);
  // The 5 extra ticks are half a microsecond and must not show in whole milliseconds.
  clock.setReference(3000 * kTicksPerMs + 5);
  EXPECT_EQ(clock.now(), 3000 - GetParam().delayMs);
}

// 0.0125 s is 12.5 ms and must give 12, which rounding up would miss.
INSTANTIATE_TEST_SUITE_P(Settings, WallClockDelay,
                         testing::Values(DelayCase{"Default", "", 200}, DelayCase{"Zero", "0", 0},
                                         DelayCase{"Truncated", "0.0125", 12},
                                         DelayCase{"OneSecond", "1", 1000}),
                         [](const testing::TestParamInfo<DelayCase>& info) {
                           return info.param.name;
                         });

}  // namespace
