// The frame stores hand pictures out in display or decoding order (also across an end of data
// that a new sequence follows), pass skipped references on, refuse pictures when full, and
// copy out only what needs a copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kalemdec/decoder/internal/frame_store.h"

namespace kalem {
namespace {

struct StoreCase {
  const char* name;
  std::unique_ptr<FrameStoreInterface> (*make)(int level);
  bool decodeOrder;
  // Numbers that leave after each picture of I0 P1 B2 B3 P4 is decoded, then at end of data.
  std::vector<std::vector<int64_t>> expected;
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

std::vector<int64_t> Drain(FrameStoreInterface& store) {
  std::vector<int64_t> numbers;
  while (store.HasOutput() > 0) {
    PictureDescriptor d;
    int64_t number = -1;
    if (store.CopyOut(&d, &number) != kStoreOk) break;
    EXPECT_NE(d.outputBase, nullptr);
    numbers.push_back(number);
  }
  return numbers;
}

class FrameStoreOrderTest : public testing::TestWithParam<StoreCase> {};

TEST_P(FrameStoreOrderTest, ReordersIPBBP) {
  const StoreCase& c = GetParam();
  auto store = c.make(0);
  ASSERT_EQ(store->Configure({kChroma420, 64, 48, 0, 0, c.decodeOrder}), kStoreOk);
  const int types[] = {kIPicture, kPPicture, kBPicture, kBPicture, kPPicture};
  const int64_t numbers[] = {0, 3, 1, 2, 6};  // display numbers of I0 P1 B2 B3 P4
  for (int i = 0; i < 5; ++i) {
    PictureEntry* entry = nullptr;
    bool skipped = false;
    ASSERT_EQ(store->NewPicture(&entry, types[i], true, numbers[i], &skipped), kStoreOk);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(store->ForwardReference() != nullptr, types[i] != kIPicture) << "picture " << i;
    EXPECT_EQ(store->BackwardReference() != nullptr, types[i] == kBPicture) << "picture " << i;
    ASSERT_EQ(store->EndPicture(), kStoreOk);
    EXPECT_EQ(Drain(*store), c.expected[i]) << "after picture " << i;
  }
  store->SetEndOfData();
  EXPECT_EQ(Drain(*store), c.expected[5]) << "at end of data";
  PictureEntry* entry = nullptr;
  bool skipped = false;
  EXPECT_EQ(store->NewPicture(&entry, kIPicture, true, 9, &skipped), kStoreRefused);
  // A sequence after the end: its P picture predicts from the last reference, which has left
  // already and does not leave again.
  store->ClearEndOfData();
  ASSERT_EQ(store->NewPicture(&entry, kPPicture, true, 9, &skipped), kStoreOk);
  ASSERT_NE(store->ForwardReference(), nullptr);
  EXPECT_EQ(store->ForwardReference()->number, 6);
  ASSERT_EQ(store->EndPicture(), kStoreOk);
  const std::vector<int64_t> none, last{9};
  EXPECT_EQ(Drain(*store), c.decodeOrder ? last : none);
  store->SetEndOfData();
  EXPECT_EQ(Drain(*store), c.decodeOrder ? none : last);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FrameStoreOrderTest,
    testing::Values(
        StoreCase{"three_pictures_display", MakeFrameStore, false, {{}, {0}, {1}, {2}, {3}, {6}}},
        StoreCase{"three_pictures_decode", MakeFrameStore, true, {{0}, {3}, {1}, {2}, {6}, {}}},
        StoreCase{"queue_display", MakePictureQueueStore, false, {{}, {0}, {1}, {2}, {3}, {6}}},
        StoreCase{"queue_decode", MakePictureQueueStore, true, {{0}, {3}, {1}, {2}, {6}, {}}}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

TEST(FrameStoreTest, SkippedReferenceSkipsTheBPictureAfterIt) {
  for (auto make : {MakeFrameStore, MakePictureQueueStore}) {
    auto store = make(0);
    ASSERT_EQ(store->Configure({kChroma420, 32, 32, 0, 0, false}), kStoreOk);
    PictureEntry* entry = nullptr;
    bool skipped = true;  // the core skipped the first reference
    ASSERT_EQ(store->NewPicture(&entry, kPPicture, true, 0, &skipped), kStoreOk);
    EXPECT_EQ(store->ForwardReference(), nullptr);  // a P picture first after a reset
    EXPECT_EQ(entry->buffer->head().skipped, 1u);
    store->EndPicture();
    skipped = false;
    ASSERT_EQ(store->NewPicture(&entry, kPPicture, true, 2, &skipped), kStoreOk);
    store->EndPicture();
    skipped = false;
    ASSERT_EQ(store->NewPicture(&entry, kBPicture, true, 1, &skipped), kStoreOk);
    EXPECT_TRUE(skipped);
    EXPECT_EQ(entry->buffer->head().skipped, 1u);
  }
}

TEST(FrameStoreTest, QueueRefusesTheHundredthWaitingPicture) {
  auto store = MakePictureQueueStore(0);
  ASSERT_EQ(store->Configure({kChroma420, 16, 16, 0, 0, false}), kStoreOk);
  for (int i = 0; i < 99; ++i) {
    PictureEntry* entry = nullptr;
    bool skipped = false;
    ASSERT_EQ(store->NewPicture(&entry, kBPicture, true, i, &skipped), kStoreOk) << i;
    ASSERT_EQ(store->EndPicture(), kStoreOk) << i;
  }
  PictureEntry* entry = nullptr;
  bool skipped = false;
  EXPECT_EQ(store->NewPicture(&entry, kBPicture, true, 99, &skipped), kStoreRefused);
}

// Added rows are packed in place: the chroma moves up over the luma rows below the picture,
// which come back on Reclaim; only a width short of whole macroblocks needs the copy.
TEST(PictureBufferTest, RowsRoundUpAndTheShownPlanesPackInPlaceUntilReclaimed) {
  const struct {
    int width, verticalSize, rows;
    bool copies;
  } cases[] = {
      {64, 480, 480, false}, {64, 576, 576, false}, {64, 240, 256, false}, {60, 240, 256, true}};
  for (const auto& c : cases) {
    PictureBuffer buffer(0);
    ASSERT_TRUE(buffer.Configure(kChroma420, c.width, c.verticalSize, 0, 0));
    EXPECT_EQ(buffer.rows(), c.rows);
    const int stride = buffer.stride();
    buffer.y()[0] = 77;
    buffer.y()[stride * c.rows - 1] = 99;  // the last coded luma sample
    buffer.cr()[0] = 11;
    buffer.cb()[0] = 22;
    PictureDescriptor d;
    buffer.CopyOut(&d);
    EXPECT_EQ(d.outputBase != buffer.y(), c.copies) << c.verticalSize;
    const int luma = c.width * c.verticalSize;
    EXPECT_EQ(d.outputBase[0], 77);
    EXPECT_EQ(d.outputBase[luma], 11);
    EXPECT_EQ(d.outputBase[luma + luma / 4], 22);
    buffer.Reclaim();
    EXPECT_EQ(buffer.y()[stride * c.rows - 1], 99) << c.verticalSize;
    EXPECT_EQ(buffer.cr()[0], 11);
  }
}

TEST(PictureBufferTest, AdjustmentsClampAndTakeEffect) {
  PictureBuffer buffer(0);
  ASSERT_TRUE(buffer.Configure(kChroma420, 16, 32, 0, 0));  // no added rows
  buffer.y()[0] = 100;
  ASSERT_TRUE(buffer.SetAdjust(200, 0));  // stored as 128
  PictureDescriptor d;
  buffer.CopyOut(&d);
  EXPECT_EQ(d.outputBase[0], 228);
  ASSERT_TRUE(buffer.SetAdjust(5, 0));
  ASSERT_TRUE(buffer.SetAdjust(0, 5));
  buffer.CopyOut(&d);
  EXPECT_EQ(d.outputBase[0], 99);  // (100 - 110) x 133 / 128 + 110, toward zero
  ASSERT_TRUE(buffer.SetAdjust(0, 0));
  buffer.CopyOut(&d);
  EXPECT_EQ(d.outputBase, buffer.y());
}

}  // namespace
}  // namespace kalem
