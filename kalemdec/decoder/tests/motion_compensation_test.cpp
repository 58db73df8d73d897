// Predictions from a reference picture: the sample arithmetic of each level, the fallback of
// vectors that leave the picture, and reads that stay inside the planes block for any width.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kalemdec/decoder/internal/picture_buffer.h"

namespace kalem {
namespace {

struct Area {
  alignas(32) uint8_t samples[8 * 64] = {};
};

// A 32 x 32 picture whose luma samples are all `value`, except the first four of the top-left
// corner (a, b on row 0; c, d on row 1) when given.
PictureBuffer& Flat(PictureBuffer& buffer, int value) {
  EXPECT_TRUE(buffer.Configure(kChroma420, 32, 32, 0, 0));
  std::memset(buffer.y(), value, 32 * 32);
  std::memset(buffer.cr(), value, 16 * 16);
  std::memset(buffer.cb(), value, 16 * 16);
  return buffer;
}

TEST(MotionCompensationTest, EachLevelRoundsTheFourPointAverageItsOwnWay) {
  const struct {
    int a, b, c, d;
    int expected[3];
  } cases[] = {
      {0, 1, 1, 1, {1, 0, 1}},
      {0, 0, 0, 1, {0, 0, 1}},
      {9, 9, 9, 9, {9, 9, 9}},
  };
  for (const auto& c : cases) {
    for (int level = 0; level <= kMaxDecoderLevel; ++level) {
      PictureBuffer buffer(level);
      Flat(buffer, 0);
      buffer.y()[0] = static_cast<uint8_t>(c.a);
      buffer.y()[1] = static_cast<uint8_t>(c.b);
      buffer.y()[32] = static_cast<uint8_t>(c.c);
      buffer.y()[33] = static_cast<uint8_t>(c.d);
      Area area;
      buffer.PredictFrame({0, 0, 1, 1, false, area.samples}, false);
      EXPECT_EQ(area.samples[0], c.expected[level]) << "level " << level << " a " << c.a;
    }
  }
}

TEST(MotionCompensationTest, BidirectionalAverageRoundsUpExceptAtTheMmxLevel) {
  const int expected[3] = {11, 10, 11};
  for (int level = 0; level <= kMaxDecoderLevel; ++level) {
    PictureBuffer forward(level), backward(level);
    Flat(forward, 10);
    Flat(backward, 11);
    Area area;
    forward.PredictFrame({0, 0, 0, 0, false, area.samples}, false);
    backward.PredictFrame({0, 0, 0, 0, true, area.samples}, false);
    EXPECT_EQ(area.samples[0], expected[level]) << "level " << level;
    EXPECT_EQ(area.samples[4 * 64], expected[level]) << "chroma, level " << level;
  }
}

TEST(MotionCompensationTest, VectorLeavingThePictureFallsBackButStillInterpolates) {
  PictureBuffer buffer(0);
  ASSERT_TRUE(buffer.Configure(kChroma420, 64, 32, 0, 0));
  for (int i = 0; i < 64 * 32; ++i) buffer.y()[i] = static_cast<uint8_t>(i % 64);
  Area area;
  // 40 samples left of x = 16, plus a horizontal half sample.
  buffer.PredictFrame({16, 0, -79, 0, false, area.samples}, false);
  EXPECT_EQ(area.samples[0], 17);  // (16 + 17 + 1) >> 1 at the co-located position
}

TEST(MotionCompensationTest, BottomFieldOfAFrameMacroblockFillsOnlyOddRows) {
  PictureBuffer buffer(0);
  Flat(buffer, 50);
  Area area;
  for (uint8_t& s : area.samples) s = 255;
  buffer.PredictFieldInFrame({0, 0, 0, 0, false, area.samples}, false, 1, false);
  for (int block = 0; block < 6; ++block) {
    for (int row = 0; row < 8; ++row) {
      EXPECT_EQ(area.samples[block * 64 + row * 8], row % 2 == 1 ? 50 : 255)
          << "block " << block << " row " << row;
    }
  }
}

// Every prediction shape at the far corners of a picture wider than 2048 samples, with
// vectors up to the limits: under the address sanitizer no read leaves the planes block.
TEST(MotionCompensationTest, ReadsStayInsideThePlanesForWidePictures) {
  for (int chroma : {kChroma420, kChroma422}) {
    PictureBuffer buffer(0);
    ASSERT_TRUE(buffer.Configure(chroma, 4096, 64, 0, 0));
    Area area;
    for (int x : {0, 4096 - 16}) {
      for (int y : {0, 16, 32}) {
        for (int mvy = -70; mvy <= 70; mvy += 3) {
          for (int mvx : {-3, -1, 0, 1, 3}) {
            for (int field : {0, 1}) {
              const Prediction p{x, y, mvx, mvy, field == 1, area.samples};
              buffer.PredictFrame(p, field == 1);
              buffer.PredictFieldInFrame(p, field == 0, field, false);
              buffer.PredictFieldInFrame(p, field == 1, field, true);
              if (y != 16) buffer.PredictField(p, field);
              buffer.PredictField16x8(p, field == 0, field);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalem
