#include "audio_codecs/internal/timestamp_ring.h"

#include <gtest/gtest.h>

namespace audio {
namespace {

// 90000 bytes a second on every side: one byte is one tick.
TimestampRing OneTickPerByte() {
  TimestampRing ring;
  ring.SetIntermediateRate(720000);
  ring.SetInputRate(720000, 1);
  ring.SetOutputRate(720000, 1);
  return ring;
}

TEST(TimestampRing, NothingWorksBeforeBothRatesAreKnown) {
  TimestampRing ring;
  ring.SetIntermediateRate(720000);
  ring.SetInputRate(720000, 1);
  EXPECT_FALSE(ring.AddMark(0, 0));
  EXPECT_EQ(ring.TimeAt(0, 100), -1);
  ring.SetOutputRate(720000, 1);
  EXPECT_TRUE(ring.AddMark(0, 0));
  EXPECT_EQ(ring.TimeAt(0, 0), -1);  // a count of 0 asks for nothing
}

TEST(TimestampRing, MarksMayNotGoBackInTimeOrPosition) {
  TimestampRing ring = OneTickPerByte();
  EXPECT_FALSE(ring.AddMark(-1, 0));
  EXPECT_FALSE(ring.AddMark(0, -5));
  EXPECT_TRUE(ring.AddMark(1000, 100));
  EXPECT_FALSE(ring.AddMark(999, 200));
  EXPECT_FALSE(ring.AddMark(2000, 99));
  EXPECT_TRUE(ring.AddMark(1000, 100));  // equal values are stored
  EXPECT_TRUE(ring.AddMark(1200, 300));
  EXPECT_EQ(ring.TimeAt(100, 1000), 1000);
}

TEST(TimestampRing, LooksUpBetweenBeforeAndAfterTheMarks) {
  TimestampRing ring = OneTickPerByte();
  // 130 marks: position 1000 k at time 3000 k; marks 0 and 1 fall out of the ring.
  for (int k = 0; k < 130; ++k) ASSERT_TRUE(ring.AddMark(3000 * k, 1000 * k));
  struct Case {
    int64_t position, time;
  };
  const Case cases[] = {
      {5500, 16500},  // interpolated between marks 5 and 6
      {7000, 21000},  // exactly on a mark
      {1500,
       6000 - 500},  // before the oldest kept mark (2000 at 6000): back from it at one tick a byte
      {129000 + 10, 387000 + 10},  // beyond the newest: forwards from it
  };
  for (const Case& c : cases) EXPECT_EQ(ring.TimeAt(c.position, 1 << 20), c.time) << c.position;
}

TEST(TimestampRing, MapsStreamPositionsThroughWholeFramesAndRates) {
  TimestampRing ring;
  ring.SetIntermediateRate(3072000);  // 48 kHz stereo in 32-bit containers
  ring.SetInputRate(1536000, 4);      // 48 kHz stereo 16-bit
  ring.SetOutputRate(192000, 768);    // AC-3 at 192 kbit/s
  EXPECT_EQ(ring.MapInputPosition(1000), 2000);
  EXPECT_EQ(ring.MapOutputPosition(768), 768 * 16);
}

}  // namespace
}  // namespace audio
