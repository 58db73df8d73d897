#include "mpeg_video_encoder/schedule/reference_list.h"

#include <gtest/gtest.h>

namespace venc {
namespace {

class ReferenceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint8_t fcodes[4] = {1, 1, 1, 1};
    format = MakeVideoFormat(32, 32, 2, false, KernelChoice{}, fcodes);
    ASSERT_TRUE(schedule.Configure(12, 3, false, 0, 1));
    list.Configure(format, &schedule, nullptr);
  }

  // Accepts one picture the way the encoder does; false when the store refuses it.
  bool Accept(bool repeat = false) {
    if (!list.CanAccept(schedule.CountToOpen(false))) return false;
    schedule.Schedule(repeat, false, false, 0);
    const int number = schedule.LastRegistered() + 1;
    if (list.NewPicture(number, repeat) == nullptr) return false;
    return schedule.Register(false) && schedule.Resolve();
  }

  VideoFormat format;
  PictureSchedule schedule;
  ReferenceList list;
};

TEST_F(ReferenceListTest, FullStoreRefusesBeforeNumbering) {
  for (int i = 0; i < ReferenceList::kCapacity; ++i) ASSERT_TRUE(Accept()) << i;
  EXPECT_FALSE(Accept());
  EXPECT_EQ(schedule.LastRegistered(), ReferenceList::kCapacity - 1);
  EXPECT_EQ(list.PicturesInUse(), ReferenceList::kCapacity);
}

TEST_F(ReferenceListTest, ReleaseFreesWhatNoLaterPictureNeeds) {
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(Accept());  // I0 B1 B2 P3 B4 B5 P6
  EXPECT_EQ(list.Lookup(7), nullptr);
  for (int c = 0; c < 5; ++c) {
    Picture* picture = list.Lookup(c);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetCodingNumber(), c);
    list.Release(c);
  }
  // After P6: I0, B1 and B2 are gone; P3, B4, B5 and P6 stay for B4 and B5.
  EXPECT_EQ(list.PicturesInUse(), 4);
  EXPECT_NE(list.Lookup(5), nullptr);
  EXPECT_EQ(list.Lookup(5)->GetForwardReference(), 1);
}

TEST_F(ReferenceListTest, RepeatSharesTheFrame) {
  ASSERT_TRUE(schedule.Configure(12, 1, false, 0, 1));
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(Accept(true));
  EXPECT_EQ(list.PicturesInUse(), 2);
  EXPECT_EQ(list.FramesInUse(), 1);
  EXPECT_EQ(list.Lookup(0)->Frame(), list.Lookup(1)->Frame());
}

// Seconds of repeats behind one picture, each coded and released in coding order as the
// encoder does: the store keeps taking them and the picture after them.
TEST_F(ReferenceListTest, LongRunOfRepeatsKeepsTheStoreFree) {
  int coded = 0;
  const auto codeReady = [&] {
    for (Picture* picture; (picture = list.Lookup(coded)) != nullptr; ++coded) list.Release(coded);
  };
  ASSERT_TRUE(Accept());
  for (int i = 0; i < 3 * ReferenceList::kCapacity; ++i) {
    ASSERT_TRUE(Accept(true)) << "repeat " << i;
    codeReady();
  }
  ASSERT_TRUE(Accept());
  codeReady();
  EXPECT_LT(list.PicturesInUse(), 8);
  EXPECT_EQ(list.FramesInUse(), 2);
}

}  // namespace
}  // namespace venc
