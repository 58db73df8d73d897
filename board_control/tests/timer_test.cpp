// The precise timer: calibrated once, spans kept after Stop, totals summed.
#include <gtest/gtest.h>

#include "board_control/timer.h"

namespace {

TEST(PreciseTimerTest, CalibratesOnceAndDerivesTheMicrosecondRate) {
  PreciseTimer first;
  const int64_t perMs = PreciseTimer::TicksPerMs();
  // Above 1000 ticks per millisecond the per-microsecond rate, an integer quotient, cannot come
  // out as zero.
  EXPECT_GT(perMs, 1000);
  EXPECT_EQ(PreciseTimer::TicksPerMicrosecond(), uint32_t(perMs / 1000));
  PreciseTimer second;
  EXPECT_EQ(PreciseTimer::TicksPerMs(), perMs);
}

TEST(PreciseTimerTest, SpansGrowWhileRunningAndStayAfterStop) {
  PreciseTimer timer;
  EXPECT_EQ(timer.ElapsedMicroseconds(), 0);
  timer.Start();
  PreciseTimer::WaitMicroseconds(2000);
  const int64_t running = timer.ElapsedMicroseconds();
  EXPECT_GE(running, 1900);
  PreciseTimer::WaitMicroseconds(500);
  EXPECT_GT(timer.ElapsedMicroseconds(), running);
  timer.Stop();
  const int64_t span = timer.ElapsedMicroseconds();
  // Time that passes after Stop must not enter the span, hence the exact comparison after this
  // wait.
  PreciseTimer::WaitMicroseconds(1000);
  EXPECT_EQ(timer.ElapsedMicroseconds(), span);
  EXPECT_EQ(timer.TotalMicroseconds(), span);

  timer.Start();
  PreciseTimer::WaitMs(1);
  timer.Stop();
  // The total adds the second run to the first: its 1 ms wait must bring at least 900
  // microseconds, while Reset below clears both span and total.
  EXPECT_GE(timer.TotalMicroseconds(), span + 900);
  timer.Reset();
  EXPECT_EQ(timer.ElapsedTicks(), 0u);
  EXPECT_EQ(timer.TotalMicroseconds(), 0);
}

}  // namespace
