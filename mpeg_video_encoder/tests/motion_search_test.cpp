// Search geometry, both step searchers and the vector predictions.

#include "mpeg_video_encoder/motion/adaptive_analysis.h"
#include "mpeg_video_encoder/motion/block_matcher.h"
#include "mpeg_video_encoder/motion/stepped_searcher.h"
#include "mpeg_video_encoder/motion/vector_predictor.h"
#include "mpeg_video_encoder/motion/vector_scaler.h"
#include "mpeg_video_encoder/tests/motion_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

#include <gtest/gtest.h>

namespace venc {
namespace {

// In each row blockWidth is 16 / h and frameHeight is 16 / v, so code 6 with h = 1 and v = 2 gives
// a 16 x 8 block. The smallest steps don't follow from the halving in the same way, so a change to
// one column of the table does not carry over to the others.
TEST(SearchGeometry, SizeCodeTable) {
  struct Case {
    int code, h, v, width, frameHeight, stepX, stepY;
  };
  for (const Case& c : {Case{4, 2, 2, 8, 8, 8, 8}, Case{6, 1, 2, 16, 8, 2, 8},
                        Case{7, 2, 1, 8, 16, 4, 4}, Case{8, 1, 1, 16, 16, 2, 2}}) {
    SearchGeometry g;
    ASSERT_TRUE(GeometryForSizeCode(c.code, &g));
    EXPECT_EQ(g.h, c.h);
    EXPECT_EQ(g.v, c.v);
    EXPECT_EQ(g.blockWidth, c.width);
    EXPECT_EQ(g.frameHeight, c.frameHeight);
    EXPECT_EQ(g.fieldHeight, c.frameHeight / 2);
    EXPECT_EQ(g.minStepX, c.stepX) << c.code;
    EXPECT_EQ(g.minStepY, c.stepY) << c.code;
  }
  SearchGeometry g;
  // Code 5 lies between two valid codes but has no geometry, so callers must check the return
  // value before they use the output.
  EXPECT_FALSE(GeometryForSizeCode(5, &g));
}

TEST(SearchGeometry, WindowKeepsBlocksInsideAndWithinRange) {
  // The first macroblock of a 22 x 18 picture cannot move left or up, so those limits are 0, while
  // right and bottom stop at 15, the limit of range code 1.
  const SearchLimits corner = WindowOf(0, 0, 22, 18, VectorRange(1), VectorRange(1), false);
  EXPECT_EQ(corner.left, 0);
  EXPECT_EQ(corner.top, 0);
  EXPECT_EQ(corner.right, 15);
  EXPECT_EQ(corner.bottom, 15);
  // Macroblock 5 has 5 x 32 = 160 half samples of picture to its left, more than the 127 of range
  // code 4, so here the range sets the limit and not the picture edge.
  const SearchLimits inner = WindowOf(5, 5, 22, 18, VectorRange(4), VectorRange(4), false);
  EXPECT_EQ(inner.left, -127);
  EXPECT_EQ(inner.right, 127);
  // The last macroblock has no room to the right or below. The final argument selects the field
  // limits, where -127 / 2 becomes -63.
  const SearchLimits last = WindowOf(21, 17, 22, 18, VectorRange(4), VectorRange(4), true);
  EXPECT_EQ(last.right, 0);
  EXPECT_EQ(last.bottom, 0);
  EXPECT_EQ(last.top, -63) << "field modes halve the vertical limits toward zero";
}

TEST(SearchGeometry, HalvedComponentsShareStoredPositions) {
  SearchGeometry g;
  GeometryForSizeCode(7, &g);
  // The impossible start value makes the checks fail if the function leaves phase unwritten.
  int phase = -1;
  // Code 7 halves x with truncation toward zero, so -1, 0 and 1 all become 0 and read the same
  // stored position.
  for (int x : {-1, 0, 1}) {
    EXPECT_EQ(CandidateOffset({x, 0}, g, 100, &phase), 0) << x;
    EXPECT_EQ(phase, 0) << x;
  }
  // Here 2 / 2 and 3 / 2 both give 1, an odd half-sample position: the offset stays 0 and phase 1
  // asks for horizontal interpolation.
  for (int x : {2, 3}) {
    EXPECT_EQ(CandidateOffset({x, 0}, g, 100, &phase), 0) << x;
    EXPECT_EQ(phase, 1) << x;
  }
  // Code 7 does not halve y. The half-sample position -1 starts from the row above, one stride of
  // 100 back, and phase 2 interpolates down from it.
  EXPECT_EQ(CandidateOffset({0, -1}, g, 100, &phase), -100);
  EXPECT_EQ(phase, 2);
}

// A pan by (4, 2) samples a picture: the content of a block sits (8, 4) half samples further in
// the previous picture.
class PanSearch : public ::testing::Test {
 protected:
  // The clip is made once for the suite, and both tests read it through the static frames.
  static void SetUpTestSuite() {
    fixture::TempDir dir;
    frames = PanFrames((dir / "pan.yuv").string(), kWidth, kHeight, 2, 4, 2);
  }
  // A fatal failure in SetUp keeps the test body from running, so frames[0] and frames[1] are only
  // indexed when both exist.
  void SetUp() override { ASSERT_EQ(frames.size(), 2u) << "ffmpeg did not make the pan"; }

  static constexpr int kWidth = 352, kHeight = 288;
  static inline std::vector<std::vector<std::uint8_t>> frames;
  static constexpr MotionVector kTrue{8, 4};
};

TEST_F(PanSearch, BlockMatcherFindsThePan) {
  // Each level gets new pictures and a new matcher, so vectors found by one level cannot make the
  // next one pass.
  for (int level = 1; level <= 3; ++level) {
    MotionTestPicture reference(kWidth, kHeight), current(kWidth, kHeight);
    reference.Load(frames[0].data());
    current.Load(frames[1].data());
    BlockMatcher matcher;
    matcher.Init(current.format, current.format.maxFCodes, {level, Isa::Scalar});
    ASSERT_TRUE(matcher.Prepare(current.Facts(1, kPredictedPicture),
                                reference.Facts(0, kPredictedPicture), 8, true));
    const int columns = current.format.mbColumns, rows = current.format.mbRows;
    // Search leaves its results in the motion store of the current picture, so the whole picture
    // is searched before any vector is read back.
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) matcher.Search(c, r, kFrameSearch, 12);
    }
    // The pan vector points right and down, where the window of the last column or row ends at 0.
    // Such blocks cannot reach it, so the share is measured over inner blocks.
    EXPECT_GE(ShareOfInner(current.motion.FrameVectors(true), columns, rows, kTrue), 0.9)
        << "level " << level;
  }
}

TEST_F(PanSearch, AdaptiveAnalysisFindsThePan) {
  MotionTestPicture reference(kWidth, kHeight), current(kWidth, kHeight);
  reference.Load(frames[0].data());
  current.Load(frames[1].data());
  EncoderPreset preset;
  preset.ConfigureFixed(8, false, false, true);
  CodingSettings settings;
  // The settings hold only a pointer, so preset has to live until the analysis returns.
  settings.preset = &preset;
  ASSERT_TRUE(AnalysePredicted(settings, current, reference));
  const int columns = current.format.mbColumns, rows = current.format.mbRows;
  EXPECT_GE(ShareOfInner(current.motion.FrameVectors(true), columns, rows, kTrue), 0.9);
  // Unlike the share above this has no tolerance: the recorded maximum must be the pan itself.
  EXPECT_EQ(current.motion.Maximum(true), (MotionVector{8, 4}));
}

// A gentle ramp: every small displacement costs little.
class Thresholds : public ::testing::Test {
 protected:
  // The current ramp equals the reference two samples further right, so vector (4, 0) in half
  // samples matches exactly. One sample, (2, 0), leaves a difference of 1 in one column of four,
  // and the zero vector in two of four.
  Thresholds() : reference(160, 128), current(160, 128) {
    reference.Fill([](int x, int) { return x / 4 + 60; });
    current.Fill([](int x, int) { return (x + 2) / 4 + 60; });
  }
  MotionTestPicture reference, current;
};

TEST_F(Thresholds, GoodEnoughCandidateReplacesABetterOne) {
  BlockMatcher matcher;
  matcher.Init(current.format, current.format.maxFCodes, {});
  ASSERT_TRUE(matcher.Prepare(current.Facts(1, kPredictedPicture),
                              reference.Facts(0, kIntraPicture), 8, true));
  matcher.SetBlock(4, 4, kFrameSearch);
  // The search starts from the perfect match at cost 0, so no candidate can win by being cheaper.
  // Result 2 therefore means accepted by the threshold alone.
  MotionVector best{4, 0};
  std::uint16_t bestCost = 0, cost = 0;
  EXPECT_EQ(matcher.TestCandidate({2, 0}, &cost, &best, &bestCost), 2);
  EXPECT_EQ(best, (MotionVector{2, 0}));
  // Macroblock column 4 starts 128 half samples from the left edge, so -130 falls outside. The
  // result is -1 and the cost is set to the 16-bit maximum, which keeps it from looking cheap.
  EXPECT_EQ(matcher.TestCandidate({-130, 0}, &cost, &best, &bestCost), -1) << "outside the window";
  EXPECT_EQ(cost, 65535);

  // Preparing again with the last argument false turns the thresholds off, and the block is then
  // selected anew.
  ASSERT_TRUE(matcher.Prepare(current.Facts(1, kPredictedPicture),
                              reference.Facts(0, kIntraPicture), 8, false));
  matcher.SetBlock(4, 4, kFrameSearch);
  best = {0, 0};
  bestCost = 100;
  EXPECT_EQ(matcher.TestCandidate({2, 0}, &cost, &best, &bestCost), 1)
      << "no threshold: only better counts";
  // Twenty samples of shift is 18 away from the match, about 4.5 levels a sample, so the cost is
  // higher than the best and the result is 0.
  EXPECT_EQ(matcher.TestCandidate({40, 0}, &cost, &best, &bestCost), 0);
}

TEST_F(Thresholds, SteppedSearchKeepsZeroWhenTheGainIsBelowTheThreshold) {
  SteppedSearcher searcher;
  searcher.Init(current.format);
  ASSERT_TRUE(searcher.Prepare(current.Facts(1, kPredictedPicture),
                               reference.Facts(0, kIntraPicture), 8, true));
  searcher.SetEffort(20, 10, kPredictedPicture);
  const int i = 4 * current.format.mbColumns + 4;
  // Every prediction is the exact match (4, 0), so the searcher keeps the zero vector because of
  // its threshold and not for want of a good candidate.
  std::vector<MotionVector> predicted(static_cast<std::size_t>(current.motion.Count()),
                                      MotionVector{4, 0});
  searcher.SetPredictions(predicted.data());
  current.motion.FrameCosts(true)[i] =
      200;  // the zero-vector cost, within the threshold of any gain
  searcher.Search(4, 4, kFrameSearch, true, nullptr);
  EXPECT_EQ(current.motion.FrameVectors(true)[i], (MotionVector{}));
  EXPECT_EQ(current.motion.FrameCosts(true)[i], 200);

  // The cost array is both input and output: the searcher reads the zero-vector cost there and
  // replaces it when it takes another vector. With 5000 planted, the same candidates gain enough
  // to win.
  current.motion.FrameCosts(true)[i] = 5000;
  searcher.Search(4, 4, kFrameSearch, true, nullptr);
  EXPECT_NE(current.motion.FrameVectors(true)[i], (MotionVector{}));
  EXPECT_LT(current.motion.FrameCosts(true)[i], 5000);
}

// Store records motion over 3 - 2 = 1 picture and Project asks for 5 - 3 = 2, so (32, 0) doubles
// to (64, 0). Content that lay to the right in the earlier picture moves left, so each vector
// lands two columns to the left of where it was stored.
TEST(VectorScaler, CarriesMotionAlongItself) {
  const int columns = 6, rows = 4;
  std::vector<MotionVector> vectors(columns * rows,
                                    MotionVector{32, 0});  // one macroblock per picture
  VectorScaler scaler;
  scaler.Init(columns, rows);
  scaler.Store(vectors.data(), 3, 2);
  // The filler (7, 7) shows that Project also writes the blocks on which nothing lands, setting
  // them to zero.
  std::vector<MotionVector> out(vectors.size(), MotionVector{7, 7});
  scaler.Project(out.data(), 5, 3);  // two pictures on, two pictures to the reference
  for (int r = 0; r < rows; ++r) {
    EXPECT_EQ(out[r * columns + 0], (MotionVector{64, 0}));
    EXPECT_EQ(out[r * columns + 3], (MotionVector{64, 0}));
    EXPECT_EQ(out[r * columns + 4], (MotionVector{})) << "nothing lands on the last two columns";
    EXPECT_EQ(out[r * columns + 5], (MotionVector{}));
  }
  scaler.Scale(vectors.data(), out.data(), -0.5f);
  EXPECT_EQ(out[0], (MotionVector{-16, 0}));
}

TEST(VectorPredictor, ProjectsTheLatestAndOlderFields) {
  const int columns = 5, rows = 3;
  VectorPredictor predictor;
  predictor.Init(columns, rows);
  std::vector<MotionVector> first(columns * rows,
                                  MotionVector{0, 96});  // 1 macroblock row per picture
  std::vector<MotionVector> second(columns * rows, MotionVector{-64, 0});
  predictor.Update(first.data(), 3, 0);
  // The second update makes the first field the older one. Both fields span three pictures, which
  // is the divisor in the projections below.
  predictor.Update(second.data(), 6, 3);
  std::vector<MotionVector> out(columns * rows);
  // A B picture between its references gets forward vectors of a third of the motion.
  predictor.Project(out.data(), 4, 3, false);
  // One picture of three gives -64 / 3 = -21.3, cut toward zero to -21.
  EXPECT_EQ(out[0], (MotionVector{-21, 0}));
  // Backward from the same P picture: the opposite share.
  predictor.Project(out.data(), 4, 6, false);
  // From picture 4 to 6 the distance is -2, so -64 x -2 / 3 = 42.7 becomes 42.
  EXPECT_EQ(out[1 * columns + 2], (MotionVector{42, 0}));
  // The last argument selects the older field. Its span 3 - 0 equals the distance 9 - 6, so the
  // vector keeps its length.
  predictor.Project(out.data(), 9, 6, true);
  EXPECT_EQ(out[0], (MotionVector{0, 96})) << "the older field's last row lands on the first";
  EXPECT_EQ(out[2 * columns], (MotionVector{})) << "nothing lands on the last row";
}

}  // namespace
}  // namespace venc
