// Predictions from a reference picture into the picture being decoded: the sample arithmetic
// of each level, the fallback of vectors that leave the picture, and reads and writes that
// stay inside the planes for any width.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kalemdec/decoder/internal/picture_buffer.h"

namespace kalem {
namespace {

// The picture predicted into, and the place of one of its macroblocks.
struct Target {
  explicit Target(int chroma = kChroma420, int width = 32, int height = 32) {
    EXPECT_TRUE(picture.Configure(chroma, width, height, 0, 0));
  }
  const BlockAddresses* At(int x, int y, int structure = 3) {
    picture.GetBlockAddresses(x, y, structure, 0, &place);
    return &place;
  }
  PictureBuffer picture{0};
  BlockAddresses place;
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
      Target t;
      buffer.PredictFrame({0, 0, 1, 1, false, t.At(0, 0)});
      EXPECT_EQ(t.picture.y()[0], c.expected[level]) << "level " << level << " a " << c.a;
    }
  }
}

TEST(MotionCompensationTest, BidirectionalAverageRoundsUpExceptAtTheMmxLevel) {
  const int expected[3] = {11, 10, 11};
  for (int level = 0; level <= kMaxDecoderLevel; ++level) {
    PictureBuffer forward(level), backward(level);
    Flat(forward, 10);
    Flat(backward, 11);
    Target t;
    forward.PredictFrame({0, 0, 0, 0, false, t.At(0, 0)});
    backward.PredictFrame({0, 0, 0, 0, true, t.At(0, 0)});
    EXPECT_EQ(t.picture.y()[0], expected[level]) << "level " << level;
    EXPECT_EQ(t.picture.cr()[0], expected[level]) << "chroma, level " << level;
  }
}

TEST(MotionCompensationTest, VectorLeavingThePictureFallsBackButStillInterpolates) {
  PictureBuffer buffer(0);
  ASSERT_TRUE(buffer.Configure(kChroma420, 64, 32, 0, 0));
  for (int i = 0; i < 64 * 32; ++i) buffer.y()[i] = static_cast<uint8_t>(i % 64);
  Target t(kChroma420, 64, 32);
  // 40 samples left of x = 16, plus a horizontal half sample.
  buffer.PredictFrame({16, 0, -79, 0, false, t.At(16, 0)});
  EXPECT_EQ(t.picture.y()[16], 17);  // (16 + 17 + 1) >> 1 at the co-located position
}

TEST(MotionCompensationTest, BottomFieldOfAFrameMacroblockFillsOnlyOddRows) {
  PictureBuffer buffer(0);
  Flat(buffer, 50);
  Target t;
  std::memset(t.picture.y(), 255, 32 * 32);
  std::memset(t.picture.cb(), 255, 16 * 16);
  std::memset(t.picture.cr(), 255, 16 * 16);
  buffer.PredictFieldInFrame({0, 0, 0, 0, false, t.At(0, 0)}, false, 1);
  for (int row = 0; row < 16; ++row) {
    EXPECT_EQ(t.picture.y()[row * 32 + 15], row % 2 == 1 ? 50 : 255) << "luma row " << row;
    if (row >= 8) continue;
    EXPECT_EQ(t.picture.cb()[row * 16 + 7], row % 2 == 1 ? 50 : 255) << "Cb row " << row;
    EXPECT_EQ(t.picture.cr()[row * 16], row % 2 == 1 ? 50 : 255) << "Cr row " << row;
  }
  EXPECT_EQ(t.picture.y()[16 * 32 + 1], 255);  // the macroblock below is left alone
}

// A run of macroblocks copied at once gives what a zero-vector prediction of each gives, and
// leaves the macroblocks around the run as they were.
TEST(MotionCompensationTest, CopiedRunEqualsStillPredictionsOfEachMacroblock) {
  for (int chroma : {kChroma420, kChroma422}) {
    PictureBuffer reference(2);
    ASSERT_TRUE(reference.Configure(chroma, 96, 64, 0, 0));
    const int lumaBytes = 96 * 64, chromaBytes = chroma == kChroma422 ? 48 * 64 : 48 * 32;
    for (int i = 0; i < lumaBytes; ++i) reference.y()[i] = static_cast<uint8_t>(i * 7 + i / 96);
    for (int i = 0; i < chromaBytes; ++i) {
      reference.cb()[i] = static_cast<uint8_t>(i * 3);
      reference.cr()[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    Target copied(chroma, 96, 64), predicted(chroma, 96, 64);
    for (Target* t : {&copied, &predicted}) {
      std::memset(t->picture.y(), 255, lumaBytes);
      std::memset(t->picture.cb(), 255, chromaBytes);
      std::memset(t->picture.cr(), 255, chromaBytes);
    }
    reference.CopyMacroblocks(16, 16, 4, &copied.picture);  // columns 1-4 of row 1
    for (int x = 16; x <= 64; x += 16) {
      reference.PredictFrame({x, 16, 0, 0, false, predicted.At(x, 16)});
    }
    const std::string format = chroma == kChroma422 ? "4:2:2" : "4:2:0";
    EXPECT_EQ(std::memcmp(copied.picture.y(), predicted.picture.y(), lumaBytes), 0) << format;
    EXPECT_EQ(std::memcmp(copied.picture.cb(), predicted.picture.cb(), chromaBytes), 0) << format;
    EXPECT_EQ(std::memcmp(copied.picture.cr(), predicted.picture.cr(), chromaBytes), 0) << format;
    EXPECT_EQ(copied.picture.y()[16 * 96 + 15], 255) << format;  // left of the run
    EXPECT_EQ(copied.picture.y()[16 * 96 + 80], 255) << format;  // right of it
    EXPECT_EQ(copied.picture.y()[32 * 96 + 16], 255) << format;  // below it
  }
}

// Every prediction shape at the far corners of a picture wider than 2048 samples, with
// vectors up to the limits: under the address sanitizer no read leaves the planes block and
// no write leaves the target's.
TEST(MotionCompensationTest, ReadsStayInsideThePlanesForWidePictures) {
  for (int chroma : {kChroma420, kChroma422}) {
    PictureBuffer buffer(0);
    ASSERT_TRUE(buffer.Configure(chroma, 4096, 64, 0, 0));
    Target t(chroma, 4096, 64);
    for (int x : {0, 4096 - 16}) {
      for (int y : {0, 16, 32}) {
        for (int mvy = -70; mvy <= 70; mvy += 3) {
          for (int mvx : {-3, -1, 0, 1, 3}) {
            for (int field : {0, 1}) {
              const Prediction p{x, y, mvx, mvy, field == 1, t.At(x, y)};
              buffer.PredictFrame(p);
              buffer.PredictFieldInFrame(p, field == 0, field);
              const Prediction inField{x, y, mvx, mvy, field == 1, t.At(x, y, field + 1)};
              if (y != 16) buffer.PredictField(inField, field);
              buffer.PredictField16x8(inField, field == 0, field);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalem
