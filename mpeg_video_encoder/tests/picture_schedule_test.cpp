#include "mpeg_video_encoder/schedule/picture_schedule.h"
#include "mpeg_video_encoder/schedule/scene_change_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace venc {
namespace {

struct Input {
  bool repeat = false;
  bool callerCut = false;
  bool detectedCut = false;
  bool last = false;
};

// Feeds pictures as the encoder does: schedule, register each opened number, resolve.
void Feed(PictureSchedule& schedule, const Input& input, std::int64_t time) {
  const int opened = schedule.Schedule(input.repeat, input.callerCut, input.last, time);
  for (int i = 0; i < opened; ++i) ASSERT_TRUE(schedule.Register(i == 0 && input.detectedCut));
  ASSERT_TRUE(schedule.Resolve());
}

void FeedPlain(PictureSchedule& schedule, int count, bool endWithLast) {
  for (int i = 0; i < count; ++i) {
    Input input;
    input.last = endWithLast && i == count - 1;
    Feed(schedule, input, 3600 * i);
  }
}

// Pictures in coding order as type letters with display numbers: "I0 P3 B1 B2".
std::string CodingOrder(const PictureSchedule& schedule) {
  std::string out;
  for (int c = 0;; ++c) {
    const int d = schedule.FindCodingNumber(c);
    if (d < 0) break;
    if (!out.empty()) out += ' ';
    out += " IPB"[schedule.Entry(d).type] + std::to_string(d);
  }
  return out;
}

// Display numbers of the entries carrying a flag.
std::vector<int> Flagged(const PictureSchedule& schedule, std::uint8_t ScheduleEntry::*flag) {
  std::vector<int> out;
  for (int d = 0; d <= schedule.LastRegistered(); ++d)
    if (schedule.Entry(d).*flag) out.push_back(d);
  return out;
}

TEST(PictureSchedule, BPicturesWaitForTheirReference) {
  PictureSchedule schedule;
  ASSERT_TRUE(schedule.Configure(15, 3, false, 0, 1));
  FeedPlain(schedule, 3, false);
  EXPECT_EQ(CodingOrder(schedule), "I0");
  FeedPlain(schedule, 1, false);
  EXPECT_EQ(CodingOrder(schedule), "I0 P3 B1 B2");
  const ScheduleEntry& b1 = schedule.Entry(1);
  EXPECT_EQ(b1.forwardReference, 0);
  EXPECT_EQ(b1.backwardReference, 1);
  EXPECT_EQ(schedule.Entry(3).forwardReference, 0);
  EXPECT_EQ(schedule.Entry(3).backwardReference, -1);
}

TEST(PictureSchedule, StreamNeverEndsOnB) {
  PictureSchedule schedule;
  ASSERT_TRUE(schedule.Configure(12, 3, false, 0, 1));
  FeedPlain(schedule, 6, true);  // I0 B1 B2 P3 B4 B5(last)
  EXPECT_EQ(CodingOrder(schedule), "I0 P3 B1 B2 P5 B4");
  // The sequence end follows the picture coded last.
  EXPECT_EQ(Flagged(schedule, &ScheduleEntry::endOfSequence), std::vector<int>{4});
}

TEST(PictureSchedule, OpenGroupsAcrossTheBoundary) {
  PictureSchedule schedule;
  ASSERT_TRUE(schedule.Configure(12, 3, false, 0, 1));
  FeedPlain(schedule, 15, false);
  EXPECT_EQ(CodingOrder(schedule), "I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 P11 B10 I14 B12 B13");
  EXPECT_EQ(Flagged(schedule, &ScheduleEntry::gopHeader), (std::vector<int>{0, 14}));
  EXPECT_EQ(Flagged(schedule, &ScheduleEntry::sequenceHeader), std::vector<int>{0});
  // An open group's first B pictures refer back across the group header.
  EXPECT_EQ(schedule.Entry(12).forwardReference, 10);
  EXPECT_EQ(schedule.Entry(12).backwardReference, 12);
}

TEST(PictureSchedule, HeaderPolicyFourRepeatsTheSequenceHeader) {
  for (int policy : {0, 1, 2, 3, 4}) {
    PictureSchedule schedule;
    ASSERT_TRUE(schedule.Configure(6, 3, true, policy, 1));
    FeedPlain(schedule, 13, true);
    const std::vector<int> expected =
        policy == 4 ? std::vector<int>{0, 6, 12} : std::vector<int>{0};
    EXPECT_EQ(Flagged(schedule, &ScheduleEntry::sequenceHeader), expected) << "policy " << policy;
    EXPECT_EQ(Flagged(schedule, &ScheduleEntry::gopHeader), (std::vector<int>{0, 6, 12}));
  }
}

TEST(PictureSchedule, SceneCutOnBMakesTheNextReferenceI) {
  PictureSchedule schedule;
  ASSERT_TRUE(schedule.Configure(12, 3, false, 0, 1));
  FeedPlain(schedule, 4, false);  // I0 B1 B2 P3
  Input cut;
  cut.detectedCut = true;
  Feed(schedule, cut, 0);         // B4 carries the cut
  FeedPlain(schedule, 2, false);  // B5 P6
  EXPECT_EQ(CodingOrder(schedule), "I0 P3 B1 B2 I6 B4 B5");
  // B4 starts the new scene: no forward reference; B5 likewise refers only ahead.
  EXPECT_EQ(schedule.Entry(4).forwardReference, -1);
  EXPECT_EQ(schedule.Entry(4).backwardReference, 4);
}

TEST(PictureSchedule, PicturesBeforeACutHaveNoBackwardReference) {
  PictureSchedule schedule;
  ASSERT_TRUE(schedule.Configure(12, 3, false, 0, 1));
  FeedPlain(schedule, 5, false);  // I0 B1 B2 P3 B4
  Input cut;
  cut.detectedCut = true;
  Feed(schedule, cut, 0);  // B5 carries the cut
  FeedPlain(schedule, 1, false);
  EXPECT_EQ(schedule.Entry(4).forwardReference, 1);
  EXPECT_EQ(schedule.Entry(4).backwardReference, -1);
}

TEST(PictureSchedule, RepeatedPictureAndItsOriginalAreReferences) {
  PictureSchedule schedule;
  ASSERT_TRUE(schedule.Configure(12, 3, false, 0, 1));
  FeedPlain(schedule, 4, false);  // I0 B1 B2 P3
  FeedPlain(schedule, 1, false);  // B4
  Input repeat;
  repeat.repeat = true;
  Feed(schedule, repeat, 0);  // B5 repeats B4; like any B it waits for the next reference
  EXPECT_EQ(CodingOrder(schedule), "I0 P3 B1 B2");
  FeedPlain(schedule, 1, false);
  EXPECT_EQ(CodingOrder(schedule), "I0 P3 B1 B2 P4 P5 P6");
  EXPECT_EQ(Flagged(schedule, &ScheduleEntry::bypass), std::vector<int>{5});
  EXPECT_EQ(schedule.Entry(5).forwardReference, 4);
  EXPECT_TRUE(schedule.Entry(4).reference);
  EXPECT_FALSE(schedule.Entry(5).reference);
}

TEST(PictureSchedule, EncodedImageDistanceOpensTheRepeatsAtOnce) {
  PictureSchedule schedule;
  ASSERT_TRUE(schedule.Configure(10, 3, true, 0, 4));
  EXPECT_EQ(schedule.GopSize(), 12);
  EXPECT_EQ(schedule.ReferenceDistance(), 2);
  EXPECT_EQ(schedule.CountToOpen(false), 4);
  EXPECT_EQ(schedule.Schedule(false, false, false, 100), 4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(schedule.Register(false));
  EXPECT_FALSE(schedule.Register(false));
  ASSERT_TRUE(schedule.Resolve());
  EXPECT_EQ(CodingOrder(schedule), "I0 P1 P2 P3");
  EXPECT_EQ(Flagged(schedule, &ScheduleEntry::bypass), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(schedule.Entry(0).inputTime, 100);
  EXPECT_EQ(schedule.Entry(1).inputTime, kNoTime);
}

TEST(PictureSchedule, OutputTimesFollowTheCodingOrder) {
  PictureSchedule schedule;
  ASSERT_TRUE(schedule.Configure(12, 3, false, 0, 1));
  FeedPlain(schedule, 7, false);  // times 0, 3600, ...; coded I0 P3 B1 B2 P6 B4 B5
  // Entry d carries the input time of the picture coded d-th.
  EXPECT_EQ(schedule.Entry(0).outputTime, 0);
  EXPECT_EQ(schedule.Entry(1).outputTime, 3 * 3600);
  EXPECT_EQ(schedule.Entry(2).outputTime, 1 * 3600);
  EXPECT_EQ(schedule.Entry(3).outputTime, 2 * 3600);
}

TEST(PictureSchedule, RefusesBadGroups) {
  PictureSchedule schedule;
  EXPECT_FALSE(schedule.Configure(0, 0, false, 0, 1));
  EXPECT_FALSE(schedule.Configure(3, 3, false, 0, 1));
  EXPECT_FALSE(schedule.Configure(3, 1, false, 0, 4));
  EXPECT_TRUE(schedule.Configure(1, 0, false, 0, 1));
}

TEST(SceneChangeDetector, MeasuredCuts) {
  SceneChangeDetector detector(true, false, 0);
  EXPECT_TRUE(detector.Decide(false, 100.0f, 8));   // the first picture
  EXPECT_FALSE(detector.Decide(false, 107.0f, 8));  // within the distance
  EXPECT_FALSE(detector.Decide(false, 114.0f, 8));  // exactly 7.0
  EXPECT_TRUE(detector.Decide(false, 121.5f, 8));   // 7.5
  EXPECT_TRUE(detector.Decide(false, 121.5f, 4));   // a new size
}

TEST(SceneChangeDetector, DistanceCallerAndDisabled) {
  SceneChangeDetector caller(true, true, 2);
  EXPECT_TRUE(caller.Decide(false, 0.0f, 8));
  EXPECT_FALSE(caller.Decide(true, 0.0f, 8));
  EXPECT_FALSE(caller.Decide(true, 0.0f, 8));
  EXPECT_FALSE(caller.Decide(true, 0.0f, 8));
  EXPECT_TRUE(caller.Decide(true, 50.0f, 8));
  EXPECT_FALSE(caller.Decide(false, 99.0f, 8));

  SceneChangeDetector off(false, false, 0);
  EXPECT_TRUE(off.Decide(false, 0.0f, 8));
  EXPECT_FALSE(off.Decide(false, 0.0f, 8));
  EXPECT_FALSE(off.Decide(false, 200.0f, 8));
}

}  // namespace
}  // namespace venc
