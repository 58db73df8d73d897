/*
 * Checks two ways of choosing a quantiser per macroblock: a plan that separates changed from
 * unchanged macroblocks, and an adaptive one that follows activity and spending by row. Both are
 * attached to a bit writer, and the tests put dummy bytes into it between requests to stand for
 * coded macroblocks. A picture is begun first, then one quantiser is taken per macroblock in
 * raster order. The picture description only points to arrays owned by the test, so they must
 * outlive its use.
 */
#include "mpeg_video_encoder/coding/adaptive_quantiser.h"
#include "mpeg_video_encoder/coding/quantiser_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace venc {
namespace {

constexpr int kColumns = 8, kRows = 6, kCount = kColumns * kRows;

struct Writer {
  // The buffer is declared before bits and never resized, because bits keeps writing to the memory
  // attached in the constructor.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 20);
  VideoBitWriter bits;
  Writer() { bits.Attach(buffer.data(), static_cast<int>(buffer.size())); }
  void Bytes(int count) {
    for (int i = 0; i < count; ++i) bits.PutBits(0xA5, 8);
  }
};

TEST(QuantiserPlan, UnchangedMacroblocksTake31AndChangedThePlannedQuantiser) {
  Writer w;
  QuantiserPlan plan;
  ASSERT_TRUE(plan.Init(&w.bits, kColumns, kRows, false, true, 0));
  std::vector<std::uint8_t> flags(kCount, 0);
  // Every third macroblock is changed, 16 of 48, which must agree with changedCount below.
  for (int i = 0; i < kCount; i += 3) flags[static_cast<std::size_t>(i)] = 1;
  QuantiserPicture picture;
  picture.codingType = 2;
  picture.changeFlags = flags.data();
  picture.changedCount = kCount / 3;
  // Unchanged take 300 x 1 x 32 / 31 bytes of 4000: 3690 left, 230 per changed macroblock.
  plan.BeginPicture(picture, 4000, 8000, 992 + 5);
  EXPECT_EQ(plan.UnchangedQuantiser(), 31);
  // The model puts a changed macroblock at 300 bytes for quantiser 1, and 300 / 230 = 1.3 rounds
  // to 1.
  EXPECT_EQ(plan.ChangedQuantiser(), 1);
  std::vector<int> got{plan.GetFirstQuantiser()};
  for (int i = 1; i < kCount; ++i) {
    // The bytes belong to macroblock i - 1 and are written before the next request, so that the
    // plan can see what that macroblock cost.
    w.Bytes(flags[static_cast<std::size_t>(i - 1)] ? 40 : 2);
    got.push_back(plan.NextQuantiser());
  }
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(got[static_cast<std::size_t>(i)], flags[static_cast<std::size_t>(i)] ? 1 : 31) << i;
  w.Bytes(40);
  plan.EndPicture();
  // Measured below the model, so blended in: changed (12 x 40 + 16 x 300) / 28 bytes at 1,
  // unchanged (12 x 2 + 32 x 300 / 31) / 44 at 31; 1000 bytes then plan quantiser 4.
  plan.BeginPicture(picture, 1000, 8000, 992 + 5);
  // The unchanged take about 243 of the 1000 bytes, leaving 47.3 for each of the 16 changed. Their
  // blended cost of 188.6 at quantiser 1 then gives 188.6 / 47.3 = 3.98, rounded to 4.
  EXPECT_EQ(plan.ChangedQuantiser(), 4);
}

TEST(QuantiserPlan, ConstantQualityKeepsThePackedPair) {
  Writer w;
  QuantiserPlan plan;
  ASSERT_TRUE(plan.Init(&w.bits, kColumns, kRows, false, false, 2));
  std::vector<std::uint8_t> flags(kCount, 1);
  flags[0] = 0;
  QuantiserPicture picture;
  picture.changeFlags = flags.data();
  picture.changedCount = kCount - 1;
  // The pair is packed as unchanged x 32 + changed. Macroblock 0 has flag 0 and takes the 7,
  // macroblock 1 takes the lower part.
  plan.BeginPicture(picture, 1000, 1000, 7 * 32 + 1);  // MPEG-1 raises 1 to 2
  EXPECT_EQ(plan.GetFirstQuantiser(), 7);
  EXPECT_EQ(plan.NextQuantiser(), 2);
  EXPECT_FALSE(plan.Init(nullptr, kColumns, kRows, false, false, 0));
  EXPECT_FALSE(plan.Init(&w.bits, 0, kRows, false, false, 0));
}

// Takes the quantiser first and then writes that macroblock's bytes. A heavy row costs eight times
// as much; the default -1 matches no row.
std::vector<int> TakeAll(AdaptiveQuantiser& aq, Writer& w, int bytesPerMacroblock,
                         int heavyRow = -1) {
  std::vector<int> q;
  for (int i = 0; i < kCount; ++i) {
    q.push_back(aq.NextQuantiser());
    w.Bytes(i / kColumns == heavyRow ? 8 * bytesPerMacroblock : bytesPerMacroblock);
  }
  return q;
}

TEST(AdaptiveQuantiser, FlatMacroblocksFinerBusyOnesCoarser) {
  Writer w;
  AdaptiveQuantiser aq;
  ASSERT_TRUE(aq.Init(&w.bits, kColumns, kRows, true, true, 1));
  std::vector<std::uint16_t> activities(kCount);
  for (int i = 0; i < kCount; ++i)
    activities[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((i / kColumns) * 40 * 256);
  QuantiserPicture picture;
  picture.activities = activities.data();
  // With one byte per macroblock against a target of 1 << 20, no row overspends, so the
  // differences come from activity alone.
  aq.BeginPicture(picture, 10.0f, 1 << 20, 1 << 21);
  const auto q = TakeAll(aq, w, 1);
  // Rows run flat to busy; inner rows take the flatter row above them. Spread 5 gives
  // steps of 6 macroblocks around the middle of the histogram.
  const int perRow[kRows] = {9, 9, 10, 11, 12, 14};
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(q[static_cast<std::size_t>(i)], perRow[i / kColumns]) << i;
}

TEST(AdaptiveQuantiser, MinimumQuantiserLeavesNoSpread) {
  Writer w;
  AdaptiveQuantiser aq;
  ASSERT_TRUE(aq.Init(&w.bits, kColumns, kRows, false, false, 0));
  std::vector<std::uint16_t> activities(kCount);
  // Activities rise to 47000, still within 16 bits, and yet every macroblock must keep the base
  // value of 2.
  for (int i = 0; i < kCount; ++i)
    activities[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 1000);
  QuantiserPicture picture;
  picture.activities = activities.data();
  aq.BeginPicture(picture, 2.0f, 1 << 20, 1 << 21);
  EXPECT_EQ(aq.GetQuantiserScale(), 2);
  for (int v : TakeAll(aq, w, 1)) EXPECT_EQ(v, 2);
}

TEST(AdaptiveQuantiser, OverdrawnRowRaisesEveryLaterRow) {
  std::vector<std::uint16_t> activities(kCount, 0);
  QuantiserPicture picture;
  picture.codingType = 2;
  picture.activities = activities.data();
  for (const int heavyRow : {-1, 2}) {
    Writer w;
    AdaptiveQuantiser aq;
    ASSERT_TRUE(aq.Init(&w.bits, kColumns, kRows, false, true, 0));
    // Target 6000 bytes, 1000 a row: 100 bytes a macroblock keeps every row within it.
    // The lowest quantiser leaves no activity spread.
    aq.BeginPicture(picture, 1.0f, 6000, 100000);
    ASSERT_EQ(aq.TargetBytes(), 6000);
    // The heavy row writes 8 x 800 = 6400 bytes, more than the whole picture's target, where an
    // ordinary row writes 800.
    const auto q = TakeAll(aq, w, 100, heavyRow);
    for (int i = 0; i < kCount; ++i) {
      const int row = i / kColumns;
      // A row's cost is known only once it is written, so the heavy row itself keeps 1 and the
      // rise starts in the row after it.
      EXPECT_EQ(q[static_cast<std::size_t>(i)], heavyRow >= 0 && row > heavyRow ? 2 : 1) << i;
    }
    // Three rows at 1 and three at 2 average 1.5.
    EXPECT_FLOAT_EQ(aq.GetPictureQuantiser(), heavyRow >= 0 ? 1.5f : 1.0f);
  }
}

TEST(AdaptiveQuantiser, SensitiveMacroblocksOfMpeg1PredictedPictures) {
  std::vector<std::uint16_t> activities(kCount, 0), costs(kCount, 0);
  std::vector<std::int32_t> modes(kCount, 1);
  // The limit is 255 x 8 = 2040 and must be exceeded: 2041 raises the quantiser from 2 to 4, while
  // 2040 leaves it alone.
  costs[9] = 2041;  // above 255 << 3 at full size
  costs[10] = 2040;
  modes[11] = 0;
  costs[11] = 5000;
  QuantiserPicture picture;
  picture.codingType = 3;
  picture.activities = activities.data();
  picture.predictionModes = modes.data();
  picture.chosenCosts = costs.data();
  Writer w;
  AdaptiveQuantiser aq;
  ASSERT_TRUE(aq.Init(&w.bits, kColumns, kRows, false, false, 1));
  aq.BeginPicture(picture, 2.0f, 1 << 20, 1 << 21);
  const auto q = TakeAll(aq, w, 1);
  EXPECT_EQ(q[9], 4);
  EXPECT_EQ(q[10], 2);
  EXPECT_EQ(q[11], 2) << "intra macroblocks are never sensitive";
  // Costs and modes stay in place and only the type changes, so this shows that type 1 ignores
  // them.
  picture.codingType = 1;
  aq.BeginPicture(picture, 2.0f, 1 << 20, 1 << 21);
  EXPECT_EQ(TakeAll(aq, w, 1)[9], 2);
}

}  // namespace
}  // namespace venc
