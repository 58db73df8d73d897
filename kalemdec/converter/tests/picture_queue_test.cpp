// The converted-picture queue: lending, rotation, rewinding and the end-of-stream flag.
#include <gtest/gtest.h>

#include "kalemdec/converter/internal/picture_queue.h"

namespace kalem {
namespace {

// Drives a queue through write, read and release cycles and checks which calls it refuses and what
// each lent record carries. SetUp allocates the buffers, Write opens and commits one picture, and
// Read opens the oldest waiting one. A successful Read leaves its record open, so a test must call
// EndRead before it can read again. Calls return 0 on success and 1 on refusal.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(queue_.Allocate(64), 0); }
  int Write(uint32_t last = 0) {
    QueueRecord* record = nullptr;
    if (queue_.BeginWrite(&record, last) != 0) return 1;
    return queue_.CommitWrite();
  }
  // Null stands for two cases alike: nothing is waiting, or an earlier record is still open.
  QueueRecord* Read(uint64_t* sequence, uint32_t* last) {
    QueueRecord* record = nullptr;
    if (queue_.BeginRead(&record, sequence, last) != 0) return nullptr;
    return record;
  }
  ConvertedPictureQueue queue_;
};

TEST_F(QueueTest, NinetyNineWritesFillItUntilACommitRotatesConsumedRecordsBack) {
  for (int i = 0; i < 99; ++i) ASSERT_EQ(Write(), 0) << i;
  // Each of the 99 records holds an unread picture, so the hundredth open is refused and the count
  // stays at 99.
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(queue_.Count(), 99u);
  uint64_t sequence = 99;
  uint32_t last = 9;
  ASSERT_NE(Read(&sequence, &last), nullptr);
  EXPECT_EQ(sequence, 0u);
  ASSERT_EQ(queue_.EndRead(), 0);
  // A full array has no commit left to rotate it: writing waits until the reads drain it.
  EXPECT_EQ(Write(), 1);
  while (Read(&sequence, &last) != nullptr) ASSERT_EQ(queue_.EndRead(), 0);
  EXPECT_EQ(Write(), 0);

  queue_.Clear();
  // Stopping one short of 99 leaves a commit that can still rotate. One picture is read, so 97
  // wait; the next write makes 98 and frees a record, the one after makes 99, and a third is
  // refused.
  for (int i = 0; i < 98; ++i) ASSERT_EQ(Write(), 0) << i;
  ASSERT_NE(Read(&sequence, &last), nullptr);
  ASSERT_EQ(queue_.EndRead(), 0);
  ASSERT_EQ(Write(), 0);  // the 99th commit moves the consumed record behind the waiting ones
  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(queue_.Count(), 99u);
}

TEST_F(QueueTest, ReadingEachPictureRewindsToTheFirstRecordAndItsBuffer) {
  uint8_t* first = nullptr;
  for (uint64_t i = 0; i < 5; ++i) {
    ASSERT_EQ(Write(), 0);
    uint64_t sequence = 0;
    uint32_t last = 0;
    QueueRecord* record = Read(&sequence, &last);
    ASSERT_NE(record, nullptr);
    // The sequence number runs on from 0 to 4 although the same record and buffer are used each
    // time, so it counts pictures and not positions.
    EXPECT_EQ(sequence, i);
    if (first == nullptr) first = record->picture.outputBase;
    EXPECT_EQ(record->picture.outputBase, first);
    // Output buffers start on a 32-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 32, 0u);
    EXPECT_EQ(queue_.EndRead(), 0);
    EXPECT_EQ(queue_.Count(), 0u);
  }
}

TEST_F(QueueTest, RotationKeepsWaitingPicturesInOrder) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(), 0);
  uint64_t sequence = 0;
  uint32_t last = 0;
  ASSERT_NE(Read(&sequence, &last), nullptr);
  ASSERT_EQ(queue_.EndRead(), 0);
  ASSERT_EQ(Write(), 0);  // compacts: pictures 1, 2, 3 now at the front
  for (uint64_t expected = 1; expected <= 3; ++expected) {
    ASSERT_NE(Read(&sequence, &last), nullptr);
    EXPECT_EQ(sequence, expected);
    ASSERT_EQ(queue_.EndRead(), 0);
  }
}

TEST_F(QueueTest, EndOfStreamMarksOnlyTheLastWaitingPicture) {
  ASSERT_EQ(Write(), 0);
  ASSERT_EQ(Write(), 0);
  // The mark is set after both commits, so it has to reach a picture that is already waiting.
  queue_.MarkEndOfStream(1);
  uint64_t sequence = 0;
  // Starting from 9, a value that is never expected, shows that Read really stores the flag.
  uint32_t last = 9;
  ASSERT_NE(Read(&sequence, &last), nullptr);
  EXPECT_EQ(last, 0u);
  ASSERT_EQ(queue_.EndRead(), 0);
  ASSERT_NE(Read(&sequence, &last), nullptr);
  EXPECT_EQ(last, 1u);
  ASSERT_EQ(queue_.EndRead(), 0);
  EXPECT_EQ(Read(&sequence, &last), nullptr);  // nothing waiting
}

TEST_F(QueueTest, ALentBufferServesExactlyOnePicture) {
  std::vector<uint8_t> lent(64);
  // One byte less than the 64 allocated per picture is refused; exactly 64 is accepted.
  EXPECT_EQ(queue_.AttachBuffer(lent.data(), 63), 1);
  ASSERT_EQ(queue_.AttachBuffer(lent.data(), 64), 0);
  uint64_t sequence = 0;
  uint32_t last = 0;
  ASSERT_EQ(Write(), 0);
  QueueRecord* record = Read(&sequence, &last);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->picture.outputBase, lent.data());
  ASSERT_EQ(queue_.EndRead(), 0);
  // The loan ended with the previous picture, so this one lands in a buffer other than the lent
  // one.
  ASSERT_EQ(Write(), 0);
  record = Read(&sequence, &last);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->picture.outputBase, lent.data());
  ASSERT_EQ(queue_.EndRead(), 0);
}

TEST_F(QueueTest, OverlappingOpensAndEmptyQueuesAreRefused) {
  QueueRecord* record = nullptr;
  ASSERT_EQ(queue_.BeginWrite(&record, 0), 0);
  EXPECT_EQ(queue_.BeginWrite(&record, 0), 1);
  // A refused open also clears the caller's pointer, which the first call had set. The first open
  // stays valid and is committed next.
  EXPECT_EQ(record, nullptr);
  ASSERT_EQ(queue_.CommitWrite(), 0);
  EXPECT_EQ(queue_.CommitWrite(), 0);  // nothing open: nothing happens
  EXPECT_EQ(queue_.Count(), 1u);
  uint64_t sequence = 0;
  uint32_t last = 0;
  ASSERT_NE(Read(&sequence, &last), nullptr);
  EXPECT_EQ(Read(&sequence, &last), nullptr);
  ASSERT_EQ(queue_.EndRead(), 0);
  queue_.Clear();
  ASSERT_EQ(Write(), 0);
  ASSERT_NE(Read(&sequence, &last), nullptr);
  EXPECT_EQ(sequence, 0u);  // the counter starts again after Clear
  // Without Allocate there is no record to lend, so even the first open is refused.
  ConvertedPictureQueue empty;
  EXPECT_EQ(empty.BeginWrite(&record, 0), 1);
}

}  // namespace
}  // namespace kalem
