/*
 * Checks how media buffers and caption records keep their storage and pass through their pools. A
 * buffer is taken from a pool, filled, released to the free list and handed out again, the last
 * one released coming first. Recycling resets only part of the state, so the tests pin down what
 * survives it: storage, time code and record bytes. They also follow the allocated and free counts
 * through release and clear.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mab/plumbing/mab_buffer_pool.h"

namespace {

TEST(MediaBuffer, StartsEmptyWithoutTimeCode) {
  MAB_MediaBuffer buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(buffer.timeStamp(), 0);
  // No time code is -1, as 0 is a valid time of day and frame number.
  EXPECT_EQ(buffer.timeCodeSeconds(), -1);
  EXPECT_EQ(buffer.timeCodeFrames(), -1);
  EXPECT_EQ(buffer.timeCodeFlags(), 0u);
  EXPECT_FALSE(buffer.discontinuity());
  EXPECT_EQ(buffer.vbiData(), nullptr);
}

TEST(MediaBuffer, SetWithoutDataKeepsTheStorage) {
  MAB_MediaBuffer buffer;
  const char text[] = "frame";
  ASSERT_TRUE(buffer.set(text, sizeof(text), 40));
  // Null data changes only size and stamp: the size falls from 6 to 3 while the capacity stays 6.
  ASSERT_TRUE(buffer.set(nullptr, 3, 80));
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(buffer.capacity(), sizeof(text));
  EXPECT_EQ(buffer.timeStamp(), 80);
  // Compares all 6 stored bytes, past the current size of 3, to show that nothing was overwritten.
  EXPECT_EQ(memcmp(buffer.data(), "frame", 6), 0);
}

// The second request's size against the recycled buffer's storage.
struct ReuseCase {
  const char* name;
  uint32_t first, second;
  bool sameStorage;
  // Capacity expected after the second request. It never shrinks, and it grows to just what was
  // asked: 100 then 101 gives 101.
  uint32_t capacity;
};

class BufferPoolReuse : public testing::TestWithParam<ReuseCase> {};

TEST_P(BufferPoolReuse, KeepsStorageLargeEnoughElseReplacesItExactly) {
  const ReuseCase& c = GetParam();
  MAB_BufferPool pool("video");
  std::vector<uint8_t> bytes(c.second, 0x5A);
  MAB_MediaBuffer* buffer = pool.getBuffer(nullptr, c.first, 1);
  // Set before the release because getBuffer takes only data, size and stamp; a later user has to
  // set or clear the time code itself.
  buffer->setTimeCode(3600, 12, 1);
  uint8_t* storage = buffer->data();
  pool.releaseBuffer(buffer);
  MAB_MediaBuffer* again = pool.getBuffer(bytes.data(), c.second, 2);
  EXPECT_EQ(again, buffer);
  EXPECT_EQ(again->data() == storage, c.sameStorage);
  EXPECT_EQ(again->capacity(), c.capacity);
  EXPECT_EQ(again->size(), c.second);
  EXPECT_EQ(again->timeStamp(), 2);
  EXPECT_EQ(again->timeCodeSeconds(), 3600);  // a recycled buffer keeps its time code
  EXPECT_EQ(memcmp(again->data(), bytes.data(), c.second), 0);
  // Still one buffer, even when its storage had to be replaced.
  EXPECT_EQ(pool.allocatedCount(), 1);
  pool.releaseBuffer(again);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BufferPoolReuse,
                         testing::Values(ReuseCase{"Smaller", 1000, 400, true, 1000},
                                         ReuseCase{"Equal", 640, 640, true, 640},
                                         ReuseCase{"Larger", 100, 101, false, 101}),
                         [](const testing::TestParamInfo<ReuseCase>& info) {
                           return info.param.name;
                         });

TEST(BufferPool, RecyclesLastInFirstOutAndCounts) {
  MAB_BufferPool pool("audio");
  EXPECT_STREQ(pool.name(), "audio");
  MAB_MediaBuffer* a = pool.getBuffer(nullptr, 8, 0);
  MAB_MediaBuffer* b = pool.getBuffer(nullptr, 8, 0);
  EXPECT_EQ(pool.allocatedCount(), 2);
  // Releasing null does nothing, so the free count stays 0.
  pool.releaseBuffer(nullptr);
  EXPECT_EQ(pool.freeCount(), 0);
  pool.releaseBuffer(a);
  pool.releaseBuffer(b);
  EXPECT_EQ(pool.freeCount(), 2);
  EXPECT_EQ(pool.getBuffer(nullptr, 8, 0), b);
  EXPECT_EQ(pool.getBuffer(nullptr, 8, 0), a);
  EXPECT_EQ(pool.freeCount(), 0);
  pool.releaseBuffer(a);
  pool.clear();  // b is out of the pool and stays alive
  EXPECT_EQ(pool.freeCount(), 0);
  // Clearing dropped the free buffer from the count, 2 to 1; b is still counted while it is out.
  EXPECT_EQ(pool.allocatedCount(), 1);
  // Growing b from 8 to 16 bytes shows it is usable after the clear, and the pool still takes it
  // back.
  b->set(nullptr, 16, 0);
  pool.releaseBuffer(b);
}

TEST(VBIPool, NewRecordsHoldNullCaptionsAndRecycledOnesKeepTheirBytes) {
  MAB_VBIPool pool("vbi");
  MAB_VBIData* record = pool.get();
  EXPECT_EQ(memcmp(record->bytes, "\x80\x80\x80\x80", 4), 0);
  record->bytes[0] = 0x14;
  pool.release(record);
  pool.release(nullptr);
  EXPECT_EQ(pool.freeCount(), 1);
  MAB_VBIData* again = pool.get();
  EXPECT_EQ(again, record);
  // The changed byte survives, so whoever takes a recycled record must write its bytes anew.
  EXPECT_EQ(again->bytes[0], 0x14);
  EXPECT_EQ(pool.allocatedCount(), 1);
  pool.release(again);
}

}  // namespace
