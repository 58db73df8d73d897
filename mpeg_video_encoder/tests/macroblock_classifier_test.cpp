// Interlace detection, change marking, zero-vector costs and the prediction choices.

#include "mpeg_video_encoder/motion/macroblock_classifier.h"
#include "mpeg_video_encoder/tests/motion_helpers.h"

#include <gtest/gtest.h>

#include <numeric>

namespace venc {
namespace {

// Checks the choice between prediction modes and the classifier's passes over a whole picture. The
// fixture starts from flat 100 in both pictures; a test paints single macroblocks, calls Prepare
// to bind the picture, setup and classifier together, runs one pass and reads the outcome from the
// picture's record or motion costs. Prepare has to come before the first pass, but samples may be
// repainted between passes, as the change marking test does.
TEST(ChooseOfTwoDirections, TiesGoForwardBackwardIntraBoth) {
  struct Case {
    std::uint16_t f, k, a, bi;
    int mode;
    std::uint16_t cost;
  };
  // A fourth cost of 65535 keeps it out of the contest; the last case ties the second and fourth
  // at 250, and backward wins.
  for (const Case& c :
       {Case{100, 100, 300, 90, kBothMode, 90}, Case{100, 100, 300, 120, kForwardMode, 100},
        Case{200, 150, 150, 65535, kBackwardMode, 150},
        Case{200, 200, 200, 65535, kForwardMode, 200}, Case{300, 250, 100, 65535, kIntraMode, 100},
        Case{300, 250, 260, 250, kBackwardMode, 250}}) {
    const ModeChoice choice = ChooseOfTwoDirections(c.f, c.k, c.a, c.bi);
    EXPECT_EQ(choice.mode, c.mode) << c.f << " " << c.k << " " << c.a << " " << c.bi;
    EXPECT_EQ(choice.cost, c.cost);
  }
}

// A 10 x 8 macroblock picture and its reference, with a classifier on a plain setup.
class Classifier : public ::testing::Test {
 protected:
  Classifier() : current(160, 128), reference(160, 128) {
    preset.ConfigureFixed(8, true, true, true);
    // The settings keep a pointer to the fixture's preset, so a test can reconfigure the preset up
    // to its call of Prepare.
    settings.preset = &preset;
    reference.Fill([](int, int) { return 100; });
    current.Fill([](int, int) { return 100; });
  }

  void Prepare(int codingType) {
    picture.current = current.Facts(1, codingType);
    picture.forward = reference.Facts(0, kIntraPicture);
    setup.Init(settings);
    setup.SetFixedEffort(12);
    ASSERT_TRUE(setup.PreparePicture(picture));
    classifier.Init(&setup, current.format);
  }

  void PaintMacroblock(int column, int row, const std::function<int(int x, int y)>& sample) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x)
        current.record.Luma()[(row * 16 + y) * 160 + column * 16 + x] = sample(x, y);
    }
    current.Statistics();
  }

  int ChangedAt(int column, int row) const {
    return current.record.ChangeFlags()[row * 10 + column];
  }

  EncoderPreset preset;
  CodingSettings settings;
  MotionTestPicture current, reference;
  AnalysisPicture picture;
  MotionSearchSetup setup;
  MacroblockClassifier classifier;
};

TEST_F(Classifier, ChangeMarkingDilatesInsideTheBorder) {
  // Cells of 2 x 2 samples at 40 and 200 have a mean of 120, 20 above the flat reference.
  auto checker = [](int x, int y) { return ((x / 2 + y / 2) & 1) ? 200 : 40; };
  PaintMacroblock(4, 4, checker);
  Prepare(kPredictedPicture);
  classifier.MarkChanged();
  // The one painted macroblock also marks its eight neighbours, columns and rows 3 to 5; column 6
  // is two away and stays clear.
  EXPECT_EQ(current.record.ChangedCount(), 9);
  EXPECT_EQ(ChangedAt(3, 3), 1);
  EXPECT_EQ(ChangedAt(5, 5), 1);
  EXPECT_EQ(ChangedAt(6, 4), 0);

  // Flattening (4, 4) again leaves the macroblock in column 0 as the only difference, and the
  // count of 0 also shows that marks of the earlier pass do not linger.
  PaintMacroblock(4, 4, [](int, int) { return 100; });
  PaintMacroblock(0, 3, checker);  // on the border, alone
  classifier.MarkChanged();
  EXPECT_EQ(current.record.ChangedCount(), 0);

  PaintMacroblock(1, 1, checker);  // inside, next to the border
  classifier.MarkChanged();
  EXPECT_EQ(current.record.ChangedCount(), 9);
  EXPECT_EQ(ChangedAt(0, 0), 1);
}

TEST_F(Classifier, SmallMeanDifferenceIsNoChange) {
  PaintMacroblock(4, 4, [](int x, int y) { return ((x + y) & 1) ? 160 : 44; });  // mean 102
  Prepare(kPredictedPicture);
  classifier.MarkChanged();
  EXPECT_EQ(current.record.ChangedCount(), 0);
}

TEST_F(Classifier, InterlaceRebuildsAboveEightyPercent) {
  auto combed = [](int, int y) { return (y & 1) ? 200 : 20; };
  // Of 80 macroblocks 64 are exactly 80 percent, which keeps the flags; 65 are 81.25 percent,
  // which triggers the rebuild.
  for (const int flagged : {64, 65}) {
    current.Fill([](int, int) { return 100; });
    for (int i = 0; i < flagged; ++i) PaintMacroblock(i % 10, i / 10, combed);
    // Starts at 7 so that both expected results, 0 and 1, have to be written.
    std::uint8_t pattern = 7;
    picture.patternFlag = &pattern;
    Prepare(kPredictedPicture);
    classifier.DetectInterlace();
    if (flagged == 64) {
      EXPECT_EQ(current.record.InterlacedCount(), 64);
      EXPECT_EQ(pattern, 0);
    } else {
      EXPECT_EQ(current.record.InterlacedCount(), 0);
      EXPECT_EQ(std::accumulate(current.record.InterlacedFlags(),
                                current.record.InterlacedFlags() + 80, 0),
                0);
      EXPECT_EQ(pattern, 1);
      EXPECT_EQ(current.record.Luma()[2 * 160 + 5], 200) << "even rows rebuilt from the odd ones";
    }
  }
}

TEST_F(Classifier, NoInterlaceWithoutFieldSearch) {
  preset.ConfigureFixed(8, false, false, true);
  PaintMacroblock(2, 2, [](int, int y) { return (y & 1) ? 200 : 20; });
  Prepare(kPredictedPicture);
  classifier.DetectInterlace();
  EXPECT_EQ(current.record.InterlacedCount(), 0);
}

TEST_F(Classifier, ZeroVectorCostsSumTheFields) {
  PaintMacroblock(3, 2, [](int, int y) { return (y & 1) ? 110 : 104; });
  Prepare(kPredictedPicture);
  classifier.ZeroVectorCosts(true);
  const int i = 2 * 10 + 3;
  // Against 100 the even lines differ by 4 and the odd lines by 10; a field has 8 lines of 16
  // samples, so 512 and 1280 add up to 1792 for the frame.
  EXPECT_EQ(current.motion.FirstFieldCosts(true)[i], 4 * 16 * 8);
  EXPECT_EQ(current.motion.SecondFieldCosts(true)[i], 10 * 16 * 8);
  EXPECT_EQ(current.motion.FrameCosts(true)[i], 14 * 16 * 8);
}

TEST_F(Classifier, PredictedCostEqualToActivityIsIntra) {
  Prepare(kPredictedPicture);
  for (int i = 0; i < 80; ++i) {
    current.record.Activities()[i] = 500;
    // Macroblock 0 alone ties with its activity of 500; 499 is just low enough for prediction to
    // win.
    current.motion.FrameCosts(true)[i] = i == 0 ? 500 : 499;
    current.motion.Flags(true)[i] = 0;
  }
  AdaptiveMotionSearchSetup adaptive;
  adaptive.Init(settings);
  adaptive.SetFixedEffort(12);
  ASSERT_TRUE(adaptive.PreparePicture(picture));
  MacroblockClassifier choice;
  choice.Init(&adaptive, current.format);
  choice.ChooseAdaptive();
  EXPECT_EQ(current.record.PredictionModes()[0], kIntraMode);
  EXPECT_EQ(current.record.ChosenCosts()[0], 500);
  EXPECT_EQ(current.record.PredictionModes()[1], kForwardMode);
  EXPECT_EQ(current.record.ChosenCosts()[1], 499);
}

}  // namespace
}  // namespace venc
