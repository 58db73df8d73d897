// The plain and adaptive analyses on synthetic pictures.

#include "mpeg_video_encoder/motion/adaptive_analysis.h"
#include "mpeg_video_encoder/motion/plain_analysis.h"
#include "mpeg_video_encoder/tests/motion_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace venc {
namespace {

// Smooth within a field; the second field is offset so that the frame looks combed.
int Texture(int x, int y) {
  // Values stay within 30 to 190, so the 60 that the combed frames add to one field still fits a
  // byte (at most 250).
  return static_cast<int>(110 + 50 * std::sin(x / 6.0) * std::cos(y / 9.0) +
                          30 * std::sin((x + 2 * y) / 11.0));
}

// Tells whether macroblock i lies off the picture edge, where a displaced match could reach
// outside the reference. With 20 columns, i = 25 is column 5, row 1: inner.
bool Inner(int i, int columns, int rows) {
  const int c = i % columns, r = i / columns;
  return c > 0 && r > 0 && c + 1 < columns && r + 1 < rows;
}

class Analyses : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320, kHeight = 192;

  Analyses() : reference(kWidth, kHeight), current(kWidth, kHeight), later(kWidth, kHeight) {
    preset.ConfigureFixed(8, true, true, true);
    // The settings hold only a pointer, so the preset lives beside them in the fixture.
    settings.preset = &preset;
  }

  EncoderPreset preset;
  CodingSettings settings;
  MotionTestPicture reference, current, later;
};

TEST_F(Analyses, BypassPictureRunsNoSearch) {
  reference.Fill(Texture);
  current.Fill([](int x, int y) { return Texture(x + 6, y); });
  // Generic, so both analyses go through the same checks. A failed ASSERT leaves only this lambda,
  // and the other analysis is still checked.
  auto check = [&](auto& analysis) {
    ASSERT_TRUE(analysis.Init(settings, current.format));
    // Vectors start as {5, 5}, so the zero found later shows that the bypass path wrote them and
    // did not just return early.
    std::fill(current.motion.FrameVectors(true),
              current.motion.FrameVectors(true) + current.motion.Count(), MotionVector{5, 5});
    AnalysisPicture picture;
    picture.current = current.Facts(1, kPredictedPicture);
    picture.current.bypass = true;
    picture.forward = reference.Facts(0, kIntraPicture);
    EXPECT_TRUE(analysis.AnalysePicture(picture));
    EXPECT_EQ(current.motion.FrameVectors(true)[7], (MotionVector{}));
    // Bypass is switched off first, so the refusal below comes from coding type 4 alone.
    picture.current.bypass = false;
    picture.current.codingType = 4;
    EXPECT_FALSE(analysis.AnalysePicture(picture));
  };
  PlainAnalysis plain;
  check(plain);
  AdaptiveAnalysis adaptive;
  check(adaptive);
}

TEST_F(Analyses, PlainBPictureFollowsItsBackwardReference) {
  reference.Fill(Texture);
  current.Fill([](int x, int y) { return Texture(x + 4, y); });
  later.Fill([](int x, int y) { return Texture(x + 8, y); });
  // The flag and the count are stored separately, so both are set. The B picture must end up with
  // the same single changed block.
  later.record.ChangeFlags()[25] = 1;
  later.record.SetChangedCount(1);
  PlainAnalysis analysis;
  ASSERT_TRUE(analysis.Init(settings, current.format));
  AnalysisPicture picture;
  picture.current = current.Facts(1, kBidirectionalPicture);
  picture.forward = reference.Facts(0, kIntraPicture);
  picture.backward = later.Facts(2, kPredictedPicture);
  ASSERT_TRUE(analysis.AnalysePicture(picture));
  EXPECT_EQ(current.record.ChangedCount(), 1);
  EXPECT_EQ(current.record.ChangeFlags()[25], 1);
  EXPECT_EQ(current.motion.forwardInUse, 0) << "searched against the backward reference alone";
  EXPECT_EQ(current.motion.backwardInUse, 1);
  for (int i = 0; i < current.motion.Count(); ++i) {
    // Block 25 is the changed one; its mode is not checked here.
    if (i == 25) continue;
    EXPECT_EQ(current.record.PredictionModes()[i], kBackwardMode) << i;
  }
}

// Pictures combed on their left half only (a picture combed all over is rebuilt as progressive).
// Where the two fields move apart the adaptive analysis chooses field motion.
TEST_F(Analyses, AdaptiveFieldMotionWhereTheFieldsMoveApart) {
  // dx1 moves the first field (even lines) and dx2 the second, in whole pixels. Both fields sample
  // the texture at y / 2, so they differ only by what is added below.
  auto frame = [](int dx1, int dx2) {
    return [=](int x, int y) {
      const int line = y / 2;
      if (x >= kWidth / 2) return Texture(x + dx1, line);  // progressive: both fields alike
      // The shift of 40 and the brightness step of 60 set neighbouring lines apart, which makes
      // this half look combed.
      return (y & 1) ? Texture(x + dx2 + 40, line) + 60 : Texture(x + dx1, line);
    };
  };
  reference.Fill(frame(0, 0));
  current.Fill(frame(4, -2));
  ASSERT_TRUE(AnalysePredicted(settings, current, reference));
  const int columns = current.format.mbColumns, rows = current.format.mbRows;
  // The combed half is 120 of the 240 macroblocks; the limit of 96 lets a fifth of them go
  // undetected.
  EXPECT_GE(current.record.InterlacedCount(), columns * rows * 4 / 10);
  int combed = 0, fieldMotion = 0, firstRight = 0, secondRight = 0;
  for (int i = 0; i < columns * rows; ++i) {
    if (!current.record.InterlacedFlags()[i] || !Inner(i, columns, rows)) continue;
    ++combed;
    fieldMotion += current.record.MotionTypes()[i] == 2;
    // Vectors count half samples and point into the reference: current(x) = reference(x + 4) gives
    // 8, and a shift of -2 gives -4 for the second field.
    firstRight += current.motion.FirstFieldVectors(true)[i] == MotionVector{8, 0};
    secondRight += current.motion.SecondFieldVectors(true)[i] == MotionVector{-4, 0};
  }
  // Nine in ten must match, written as products to stay in integers.
  EXPECT_GE(fieldMotion * 10, combed * 9);
  EXPECT_GE(firstRight * 10, combed * 9);
  EXPECT_GE(secondRight * 10, combed * 9);
  EXPECT_GE(current.motion.Maximum(true).x, 8);
  EXPECT_LE(current.motion.Minimum(true).x, -4);
}

TEST_F(Analyses, AdaptiveVerticalFieldMotionIsInFieldLines) {
  auto frame = [](int dy) {
    return [=](int x, int y) {
      // dy is added after halving y, so it counts field lines; both fields move alike.
      const int line = y / 2 + dy;
      if (x >= kWidth / 2) return Texture(x, line);
      return (y & 1) ? Texture(x + 40, line) + 60 : Texture(x, line);
    };
  };
  reference.Fill(frame(0));
  current.Fill(frame(2));  // two field lines down per field
  ASSERT_TRUE(AnalysePredicted(settings, current, reference));
  const int columns = current.format.mbColumns, rows = current.format.mbRows;
  int combed = 0, fieldRight = 0, frameRight = 0;
  for (int i = 0; i < columns * rows; ++i) {
    if (!current.record.InterlacedFlags()[i] || !Inner(i, columns, rows)) continue;
    ++combed;
    // Two field lines are 4 half samples in a field vector. The same move spans four frame lines,
    // so the frame vector below holds 8.
    fieldRight += current.motion.FirstFieldVectors(true)[i] == MotionVector{0, 4};
    frameRight += current.motion.FrameVectors(true)[i] == MotionVector{0, 8};
  }
  EXPECT_GE(current.record.InterlacedCount(), columns * rows * 4 / 10);
  EXPECT_GE(fieldRight * 10, combed * 9);
  EXPECT_GE(frameRight * 10, combed * 9);
  EXPECT_EQ(current.motion.Maximum(true).y, 8) << "extremes count frame lines";
}

}  // namespace
}  // namespace venc
