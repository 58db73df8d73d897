/*
 * Pins down how ByteFifo places data in its buffer: when a write moves the unread bytes to the
 * base, how much room the different append calls demand, and which calls are refused. Prepare
 * builds a known state with a chosen read offset and fill, and the cases built on it compare read
 * pointers to see a move. Buffers come in two kinds, owned ones that can be compacted and attached
 * ones that stay where they are.
 */
#include "audio_codecs/internal/byte_fifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace audio {
namespace {

// An owning FIFO of the given capacity whose unread bytes (1, 2, 3...) start
// readOffset bytes after the base.
void Prepare(ByteFifo& fifo, int32_t capacity, int32_t readOffset, int32_t fill) {
  ASSERT_TRUE(fifo.Allocate(capacity, true));
  std::vector<uint8_t> bytes(readOffset + fill);
  // The bytes to be skipped count up to 0, so with readOffset 4 the first unread byte, i = 4, is
  // 1.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i - readOffset + 1);
  ASSERT_TRUE(fifo.Write(bytes.data(), static_cast<int32_t>(bytes.size())));
  // fill must be above 0 for the offset to survive, because consuming everything rewinds the read
  // pointer.
  ASSERT_TRUE(fifo.Consume(readOffset));
}

struct WriteCase {
  int32_t capacity, readOffset, fill, count;
  bool succeeds, moves;
};

TEST(ByteFifo, WriteMovesDataOnlyWhenTheTailIsShort) {
  const WriteCase cases[] = {
      {16, 4, 4, 8, true, false},    // R + F + N == C: fits behind
      {16, 4, 4, 9, true, true},     // F + N <= C < R + F + N: compacts
      {16, 4, 4, 12, true, true},    // compacts and fills the buffer completely
      {16, 4, 4, 13, false, true},   // F + N > C: fails (after compacting)
      {16, 0, 4, 13, false, false},  // read at base: nothing to gain
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "R=" << c.readOffset << " F=" << c.fill << " N=" << c.count);
    ByteFifo fifo;
    Prepare(fifo, c.capacity, c.readOffset, c.fill);
    const uint8_t* before = fifo.GetReadPointer();
    std::vector<uint8_t> more(c.count, 0xAA);
    EXPECT_EQ(fifo.Write(more.data(), c.count), c.succeeds);
    EXPECT_EQ(fifo.GetReadPointer() != before, c.moves);
    EXPECT_EQ(fifo.GetFill(), c.fill + (c.succeeds ? c.count : 0));
    // The old bytes must survive both a move and a refused write.
    for (int32_t i = 0; i < c.fill; ++i) EXPECT_EQ(fifo.GetReadPointer()[i], i + 1);
  }
}

TEST(ByteFifo, ConsumingEverythingRewindsSoTheNextWriteDoesNotMove) {
  ByteFifo fifo;
  Prepare(fifo, 8, 0, 6);
  const uint8_t* base = fifo.GetReadPointer();
  ASSERT_TRUE(fifo.Consume(2));
  // Only 4 bytes are unread; a refused Consume takes none, so the next one still finds all 4.
  EXPECT_FALSE(fifo.Consume(5));
  ASSERT_TRUE(fifo.Consume(4));
  EXPECT_EQ(fifo.GetReadPointer(), base);
  const uint8_t eight[8] = {};
  // A write of the full capacity fits only when reading has gone back to the base.
  EXPECT_TRUE(fifo.Write(eight, 8));
  EXPECT_EQ(fifo.GetReadPointer(), base);
}

TEST(ByteFifo, PutsKeepOneByteFreeWhereAPlainWriteMayFill) {
  ByteFifo fifo;
  Prepare(fifo, 8, 2, 5);  // after compaction 3 bytes are free
  // Only one byte is free behind the data, so the two puts cannot both fit without a move.
  EXPECT_TRUE(fifo.PutByte(0x12));
  EXPECT_TRUE(fifo.PutByte(0x34));
  EXPECT_FALSE(fifo.PutByte(0x56));  // capacity - fill == 1
  EXPECT_FALSE(fifo.PutBigEndian16(1));
  EXPECT_EQ(fifo.GetFill(), 7);
  const uint8_t one = 9;
  EXPECT_TRUE(fifo.Write(&one, 1));
  EXPECT_EQ(fifo.GetFreeSpace(), 0);
}

TEST(ByteFifo, PutsStoreBigEndianAndStuffing) {
  ByteFifo fifo;
  ASSERT_TRUE(fifo.Open(32, true));
  ASSERT_TRUE(fifo.PutByte(0xB7));
  ASSERT_TRUE(fifo.PutBigEndian16(0x0102));
  ASSERT_TRUE(fifo.PutBigEndian32(0x0A0B0C0D));
  ASSERT_TRUE(fifo.PutStuffing(3));
  const uint8_t expected[] = {0xB7, 1, 2, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(fifo.GetFill(), 10);
  EXPECT_EQ(std::memcmp(fifo.GetReadPointer(), expected, sizeof expected), 0);
  EXPECT_EQ(fifo.GetTotalBytes(), 10u);
}

TEST(ByteFifo, AttachedBufferNeverMoves) {
  uint8_t buffer[8] = {};
  ByteFifo fifo;
  ASSERT_TRUE(fifo.Allocate(0, false));
  ASSERT_TRUE(fifo.Attach(buffer, 8));
  const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(fifo.Write(six, 6));
  ASSERT_TRUE(fifo.Consume(3));
  EXPECT_TRUE(fifo.Compact());  // succeeds without moving
  EXPECT_EQ(fifo.GetReadPointer(), buffer + 3);
  EXPECT_TRUE(fifo.PutByte(7));
  EXPECT_FALSE(fifo.PutByte(8));  // only by compacting would it fit
  // Seven of the 8 places are used, three of them by bytes already read, and two more would
  // overrun the end.
  EXPECT_FALSE(fifo.Write(six, 2));
  EXPECT_TRUE(fifo.Discard(2));  // changes nothing
  EXPECT_FALSE(fifo.Discard(5));
  EXPECT_EQ(fifo.GetFill(), 4);
  EXPECT_EQ(fifo.GetReadPointer(), buffer + 3);
}

TEST(ByteFifo, TotalCountsEveryAppendUntilClearOrAllocate) {
  ByteFifo fifo;
  ASSERT_TRUE(fifo.Allocate(16, true));
  const uint8_t four[4] = {};
  ASSERT_TRUE(fifo.Write(four, 4));
  ASSERT_TRUE(fifo.PutBigEndian32(1));
  int32_t room = 3;
  fifo.GetWritePointer(room);
  ASSERT_TRUE(fifo.Commit(3));
  ASSERT_TRUE(fifo.Consume(11));
  // 4 + 4 + 3 bytes were appended; consuming them does not lower the total.
  EXPECT_EQ(fifo.GetTotalBytes(), 11u);
  ASSERT_TRUE(fifo.Write(four, 4));
  EXPECT_EQ(fifo.GetTotalBytes(), 15u);
  fifo.Clear();
  EXPECT_EQ(fifo.GetTotalBytes(), 0u);
  EXPECT_EQ(fifo.GetFill(), 0);
  ASSERT_TRUE(fifo.Allocate(16, true));  // Clear released the buffer
  ASSERT_TRUE(fifo.Write(four, 4));
  fifo.Clear();
  ASSERT_TRUE(fifo.Open(16, true));
  EXPECT_EQ(fifo.GetTotalBytes(), 0u);
}

TEST(ByteFifo, SetUpRefusesWhatCannotWork) {
  ByteFifo owned;
  EXPECT_FALSE(owned.Allocate(0, true));
  EXPECT_FALSE(owned.Allocate(-1, true));
  ASSERT_TRUE(owned.Allocate(8, true));
  EXPECT_FALSE(owned.Allocate(8, true));  // buffer already set
  EXPECT_FALSE(owned.Open(8, true));
  uint8_t buffer[4];
  EXPECT_FALSE(owned.Attach(buffer, 4));  // would free a caller's buffer
  EXPECT_FALSE(owned.Commit(9));
  EXPECT_FALSE(owned.Consume(1));
  // Null is accepted as long as no bytes are to be written.
  EXPECT_TRUE(owned.Write(nullptr, 0));
  EXPECT_FALSE(owned.Write(nullptr, 1));

  ByteFifo attached;
  // Open refuses a size of 0 even for a buffer that is not owned, where Allocate accepts it.
  EXPECT_FALSE(attached.Open(0, false));
  EXPECT_TRUE(attached.Allocate(0, false));
  EXPECT_FALSE(attached.Attach(buffer, -1));
}

TEST(ByteFifo, WritePointerCompactsWhenTheAskedRoomIsNotThere) {
  struct Case {
    int32_t asked;
    bool prepare;
    bool moves;
    int32_t room;
  };
  // Capacity 16, 4 bytes read, 6 unread: 6 free behind, 10 after compaction.
  const Case cases[] = {
      {5, false, false, 6}, {6, false, true, 10}, {0, false, true, 10},  // 0 asks for the fill
      {5, true, false, 6},  {0, true, true, 10},                         // 0 asks for the capacity
  };
  // Room equal to the request is not enough for GetWritePointer: asking for 6 with 6 free moves
  // the data, asking for 5 does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "asked " << c.asked << (c.prepare ? " prepare" : ""));
    ByteFifo fifo;
    Prepare(fifo, 16, 4, 6);
    const uint8_t* before = fifo.GetReadPointer();
    // size goes in as the request and comes out as the room found: the capacity of 16 asked
    // through PrepareWrite comes back as 10.
    int32_t size = c.asked;
    uint8_t* at = c.prepare ? fifo.PrepareWrite(size) : fifo.GetWritePointer(size);
    EXPECT_EQ(fifo.GetReadPointer() != before, c.moves);
    EXPECT_EQ(size, c.room);
    EXPECT_EQ(at, fifo.GetReadPointer() + 6);
  }
}

}  // namespace
}  // namespace audio
