/*
 * Checks the picture and time helpers against worked values: pixel aspect ratios, rational
 * approximation, drop-frame labels, time code conversion, and text drawn into a luma plane. The
 * time functions pass a position as whole seconds plus ticks and change it in place, so several
 * tests feed one call's result into the next. The drawing tests look at single samples of a small
 * grey plane, at the edges of the box and of the picture.
 */
#include "mab_video_coder/encoder/video_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AspectCase {
  const char* name;
  int standard;
  int code;
  int width;
  int height;
  int parWidth;
  int parHeight;
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

class PixelAspect : public testing::TestWithParam<AspectCase> {};

TEST_P(PixelAspect, MatchesTableOrApproximation) {
  const AspectCase& c = GetParam();
  uint8_t parWidth = 0;
  uint8_t parHeight = 0;
  computePixelAspectRatio(c.standard, c.code, c.width, c.height, parWidth, parHeight);
  // Widened to int so that failures show numbers instead of characters.
  EXPECT_EQ(int{parWidth}, c.parWidth);
  EXPECT_EQ(int{parHeight}, c.parHeight);
}

// Code 4 gives 1:1 whatever the size and standard. Table ratios are not reduced: 236:162 is 59:54
// times 4:3. Sizes outside the table get an approximation, such as 44:43 for 640x480.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelAspect,
    testing::Values(AspectCase{"D1_576_4x3", 1, 0, 720, 576, 59, 54},
                    AspectCase{"D1_576_16x9", 1, 1, 720, 576, 236, 162},
                    AspectCase{"Half_576_16x9_approximated", 1, 3, 528, 576, 68, 35},
                    AspectCase{"D1_480_16x9", 2, 3, 704, 480, 40, 33},
                    AspectCase{"Half_480_16x9", 2, 1, 352, 480, 80, 33},
                    AspectCase{"VGA_not_in_table", 2, 0, 640, 480, 44, 43},
                    AspectCase{"SIF_unknown_standard", 0, 0, 352, 240, 40, 43},
                    AspectCase{"Square_code", 1, 4, 720, 576, 1, 1},
                    AspectCase{"Square_code_any_size", 0, 4, 123, 45, 1, 1}),
    [](const testing::TestParamInfo<AspectCase>& info) { return std::string(info.param.name); });

TEST(ApproximateRatio, StopsAtTheBounds) {
  int num = 0;
  int den = 0;
  // 355/113 misses the value by about 3e-7, more than the tolerance, but the next better continued
  // fraction, 103993/33102, exceeds the bound of 400. The bounds therefore end the search.
  approximateRatio(3.14159265, num, den, 400, 400, 1e-9);
  EXPECT_EQ(num, 355);
  EXPECT_EQ(den, 113);
  approximateRatio(2.0, num, den, 255, 255, 0.001);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(den, 1);
}

TEST(DropFrame, LabelsSkippedAtMinutesExceptEveryTenth) {
  struct Label {
    int64_t seconds, frames;
    bool exists;
    int64_t countSeconds, countFrames;
  };
  // Two labels are dropped in each minute except every tenth. For 60;02 that is 60 * 30 + 2 - 2 =
  // 1800, or 60 s and 0 frames; for 600;00 it is 18000 - 9 * 2 = 17982, or 599 s and 12 frames. A
  // skipped label returns false and leaves both values as they were.
  const Label labels[] = {
      {60, 0, false, 60, 0},    // 00:01:00;00 is skipped
      {60, 1, false, 60, 1},    // and so is ;01
      {60, 2, true, 60, 0},     // real frame 1800
      {600, 0, true, 599, 12},  // every tenth minute keeps its labels: frame 17982
      {0, 0, true, 0, 0},
      {86399, 29, true, 86313, 17},  // the last label of the day: frame 2589407
  };
  for (const Label& l : labels) {
    int64_t seconds = l.seconds;
    int64_t frames = l.frames;
    EXPECT_EQ(dropFrameLabelToCount(seconds, frames), l.exists) << l.seconds << ";" << l.frames;
    EXPECT_EQ(seconds, l.countSeconds) << l.seconds << ";" << l.frames;
    EXPECT_EQ(frames, l.countFrames) << l.seconds << ";" << l.frames;
  }
}

TEST(TimeCode, MediaTimeAndLabelsRoundTrip) {
  const double ntsc = 30000.0 / 1001;
  int64_t seconds = 0;
  int64_t ticks = 0;
  timeCodeToMediaTime(60, 2, 30000, ntsc, true, seconds, ticks);
  // Frame 1800 at 1001 ticks a frame: 1801800 ticks, or 60 s and 1800 ticks.
  EXPECT_EQ(seconds * 30000 + ticks, 1800 * 1001);
  int64_t labelSeconds = 0;
  int64_t labelFrames = 0;
  mediaTimeToTimeCode(seconds, ticks, 30000, ntsc, true, labelSeconds, labelFrames);
  EXPECT_EQ(labelSeconds, 60);
  EXPECT_EQ(labelFrames, 2);

  timeCodeToMediaTime(10, 12, 25000, 25.0, false, seconds, ticks);
  EXPECT_EQ(seconds, 10);
  EXPECT_EQ(ticks, 12000);
  mediaTimeToTimeCode(seconds, ticks, 25000, 25.0, false, labelSeconds, labelFrames);
  EXPECT_EQ(labelSeconds, 10);
  EXPECT_EQ(labelFrames, 12);

  timeCodeToMediaTime(1, 0, 24000, 24000.0 / 1001, false, seconds, ticks);
  // Labels count 24 frames to the second, but each lasts 1001 ticks, so label 00:00:01:00 lies 24
  // ticks after one second.
  EXPECT_EQ(seconds * 24000 + ticks, 24 * 1001);
  timeCodeToMediaTime(5, 3, 25000, 0.0, false, seconds, ticks);  // no rate: time 0
  EXPECT_EQ(seconds + ticks, 0);
}

TEST(TimeCode, OffsetsWrapAtMidnight) {
  int64_t seconds = 0;
  int64_t ticks = 0;
  // One tick before midnight borrows a second and wraps the day of 86400 s.
  addTimeOffset(-1, 25000, seconds, ticks);
  EXPECT_EQ(seconds, 86399);
  EXPECT_EQ(ticks, 24999);
  addTimeOffset(1, 25000, seconds, ticks);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(ticks, 0);
  seconds = 100;
  addTimeOffset(25000 * 5 + 7, 25000, seconds, ticks);
  EXPECT_EQ(seconds, 105);
  EXPECT_EQ(ticks, 7);
}

TEST(TimeCode, FormatsElevenCharacters) {
  char text[16];
  formatTimeCode(3600, 0, 25000, 25.0, false, text);
  EXPECT_STREQ(text, "01:00:00:00");
  formatTimeCode(3600, 0, 25000, 25.0, true, text);  // drop-frame only at 29.97 Hz
  EXPECT_STREQ(text, "01:00:00:00");
  // 60 s and 1800 ticks are frame 1800, whose label skips ;00 and ;01. The semicolon marks
  // drop-frame.
  formatTimeCode(60, 1800, 30000, 30000.0 / 1001, true, text);
  EXPECT_STREQ(text, "00:01:00;02");
  formatTimeCode(86399, 24000, 25000, 25.0, false, text);
  EXPECT_STREQ(text, "23:59:59:24");
}

class Canvas : public testing::Test {
 protected:
  static constexpr int kWidth = 24;
  static constexpr int kHeight = 16;
  std::vector<uint8_t> plane = std::vector<uint8_t>(kWidth * kHeight, 100);
  // Holds a pointer into plane, so plane has to be declared first and must not be resized.
  TextCanvas canvas{plane.data(), kWidth, kHeight, kWidth};
  uint8_t at(int x, int y) const { return plane[y * kWidth + x]; }
};

TEST_F(Canvas, DrawsGlyphOnBlackBox) {
  // The point is the glyph's left column and bottom row. The box runs from x - 1 to x + 4, and the
  // last argument says whether this is the last character of a text.
  canvas.drawChar(5, 10, '1', false);
  // The box spans rows 3 to 11 and columns 4 to 9; the glyph's top row is row 4.
  EXPECT_EQ(at(4, 3), 0);
  EXPECT_EQ(at(9, 11), 0);
  EXPECT_EQ(at(10, 5), 100);
  EXPECT_EQ(at(5, 12), 100);
  EXPECT_EQ(at(7, 4), 255);   // ..#...
  EXPECT_EQ(at(6, 5), 255);   // .##...
  EXPECT_EQ(at(7, 10), 255);  // the bottom row
  EXPECT_EQ(at(5, 4), 0);
}

TEST_F(Canvas, LastCharacterWidensTheBox) {
  // Characters are 6 columns apart, so ':' starts at 8. As the last one its box reaches x + 5 = 13
  // instead of x + 4.
  canvas.drawText(2, 10, "1:");
  EXPECT_EQ(at(8, 10), 0);  // the box of the first glyph ends at column 6, the second's at 13
  EXPECT_EQ(at(13, 10), 0);
  EXPECT_EQ(at(14, 10), 100);
  EXPECT_EQ(at(10, 6), 255);  // ':' at (2, 2)
  EXPECT_EQ(at(10, 9), 255);  // and (2, 5)
}

TEST_F(Canvas, TextAtThePictureEdgeLeavesThePictureAlone) {
  const std::vector<uint8_t> before = plane;
  // The box starts at row y - 7, here -1. A character whose box does not fit is left out whole,
  // not clipped.
  canvas.drawText(5, 6, "12");    // no room above
  canvas.drawText(0, 10, "7");    // no room on the left
  canvas.drawText(19, 10, "8");   // x + 5 reaches the width
  canvas.drawText(5, 15, "9");    // y + 1 reaches the height
  canvas.drawText(5, 10, "a b");  // not in the font
  EXPECT_EQ(plane, before);
}

}  // namespace
