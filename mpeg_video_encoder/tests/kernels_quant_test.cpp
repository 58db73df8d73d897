// Quantisers, inverse quantisers and scan reorders on the cases the levels must get right.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mpeg_video_encoder/kernels/quant_kernels.h"
#include "mpeg_video_encoder/tests/kernels_helpers.h"

namespace venc {
namespace {

class QuantKernelsTest : public ::testing::TestWithParam<KernelChoice> {
 protected:
  // Runs a quantiser over a block with one multiplier everywhere.
  std::vector<int32_t> Quantise(QuantFn fn, const int16_t* coef, int16_t m, int flag) {
    std::vector<int16_t> mult(64, m);
    std::vector<int32_t> list(kRunLevelListWords, -7);
    fn(coef, mult.data(), list.data(), flag);
    list.resize(1 + 2 * std::max(list[0], 0));
    return list;
  }
};

// With multiplier 16384 a coefficient c gives the product c x 16384, so (p >> 16) = c / 4.
TEST_P(QuantKernelsTest, IntraLevelsAreLimitedExceptTheDc) {
  const QuantKernels q = QuantKernelsFor(GetParam(), true);
  int16_t coef[64] = {};
  coef[0] = 2400;    // DC level 300
  coef[1] = 2400;    // level 300
  coef[3] = -24000;  // level -3000
  const bool level3 = GetParam().level == 3;
  EXPECT_EQ(Quantise(q.quantiseIntra, coef, 16384, 0),
            (std::vector<int32_t>{3, 0, level3 ? 255 : 300, 0, 255, 1, -255}));
  EXPECT_EQ(Quantise(q.quantiseIntra, coef, 16384, 1),
            (std::vector<int32_t>{3, 0, 300, 0, 300, 1, -2047}));
}

TEST_P(QuantKernelsTest, NonIntraRoundsTowardZero) {
  const QuantKernels q = QuantKernelsFor(GetParam(), true);
  int16_t coef[64] = {};
  EXPECT_EQ(Quantise(q.quantiseNonIntra, coef, 20000, 1), std::vector<int32_t>{0});
  coef[2] = 7;   // 7 / 4 -> 1
  coef[5] = -7;  // -7 / 4 -> -1
  coef[9] = -4;  // exactly -1: levels 1 and 2 give 0, level 3 -1
  const bool level3 = GetParam().level == 3;
  std::vector<int32_t> want = {2, 2, 1, 2, -1};
  if (level3) want = {3, 2, 1, 2, -1, 3, -1};
  EXPECT_EQ(Quantise(q.quantiseNonIntra, coef, 16384, 1), want);
}

TEST_P(QuantKernelsTest, ScanQuantiseReadsThroughTheScan) {
  const QuantKernels q = QuantKernelsFor(GetParam(), true);
  int16_t coef[64] = {}, mult[64], scan[64];
  std::fill(mult, mult + 64, 16384);
  for (int i = 0; i < 64; ++i) scan[i] = static_cast<int16_t>(63 - i);
  coef[63] = 40;  // first in scan order: DC level (10 + 1) >> 1 = 5
  coef[60] = 8;   // scan position 3: (2 + 1) >> 1 = 1
  int32_t list[kRunLevelListWords];
  q.scanQuantiseIntra(coef, mult, list, 1, scan);
  EXPECT_EQ(std::vector<int32_t>(list, list + 5), (std::vector<int32_t>{2, 0, 5, 2, 1}));
}

// A macroblock's blocks in one call give each block's list, as one block a call does, and the
// pattern of the blocks with levels, the first block highest; inverse quantised in one call, the
// blocks with levels come out as one at a time, the others are left as they were.
TEST_P(QuantKernelsTest, BlocksInOneCallAsOneAtATime) {
  const QuantKernels q = QuantKernelsFor(GetParam(), true);
  int16_t coef[8 * 64] = {}, mult[64], scan[64];
  std::fill(mult, mult + 64, 16384);
  for (int i = 0; i < 64; ++i) scan[i] = static_cast<int16_t>(kZigzagScan[i]);
  coef[1 * 64 + 5] = 9;  // block 1: one level
  for (int i = 0; i < 64; ++i)
    coef[3 * 64 + i] = static_cast<int16_t>(i * 37 % 201 - 100);  // block 3: dense
  coef[6 * 64 + 0] = 3;       // block 6: below one step, no level but the DC's
  coef[7 * 64 + 63] = -2000;  // block 7: the last place only
  for (int blocks : {6, 8}) {
    for (bool intra : {false, true}) {
      std::vector<int32_t> lists(8 * kRunLevelListWords, -7), one(kRunLevelListWords);
      const BlocksQuantFn fn = intra ? q.quantiseBlocksIntra : q.quantiseBlocksNonIntra;
      const int pattern = fn(coef, mult, lists.data(), blocks, 1, scan);
      int want = 0;
      for (int b = 0; b < blocks; ++b) {
        (intra ? q.scanQuantiseIntra : q.scanQuantiseNonIntra)(coef + 64 * b, mult, one.data(), 1,
                                                               scan);
        const int32_t* got = lists.data() + b * kRunLevelListWords;
        const std::size_t words = 1 + 2 * static_cast<std::size_t>(one[0]);
        EXPECT_EQ(std::vector<int32_t>(got, got + words),
                  std::vector<int32_t>(one.begin(), one.begin() + words))
            << blocks << " blocks, " << (intra ? "intra" : "non-intra") << " block " << b;
        want = (want << 1) | (one[0] != 0 ? 1 : 0);
      }
      if (!intra) {
        EXPECT_EQ(pattern, want) << blocks << " blocks";
      }
      std::vector<int16_t> together(8 * 64, 77), apart(8 * 64, 77);
      (intra ? q.dequantiseBlocksIntra : q.dequantiseBlocksNonIntra)(together.data(), mult,
                                                                     lists.data(), blocks, scan);
      for (int b = 0; b < blocks; ++b) {
        const int32_t* list = lists.data() + b * kRunLevelListWords;
        if (list[0] != 0)
          (intra ? q.dequantiseIntra : q.dequantiseNonIntra)(apart.data() + 64 * b, mult, list,
                                                             scan);
      }
      EXPECT_EQ(together, apart) << blocks << " blocks, " << (intra ? "intra" : "non-intra");
      if (blocks == 6) {
        EXPECT_EQ(lists[6 * kRunLevelListWords], -7) << "a list past the blocks is left alone";
      }
    }
  }
  EXPECT_EQ(q.quantiseBlocksNonIntra(
                coef, mult, std::vector<int32_t>(8 * kRunLevelListWords).data(), 8, 1, scan),
            0b01010001);
}

TEST_P(QuantKernelsTest, ReordersFollowTheZigZag) {
  const QuantKernels q = QuantKernelsFor(GetParam(), true);
  int16_t block[64], transposed[64];
  for (int i = 0; i < 64; ++i) block[i] = transposed[i] = static_cast<int16_t>(i);
  q.reorder(block);
  q.reorderTransposed(transposed);
  for (int i = 0; i < 64; ++i) {
    const int z = kZigzagScan[i];
    EXPECT_EQ(block[i], z);
    EXPECT_EQ(transposed[i], (z >> 3) + 8 * (z & 7));
  }
}

INSTANTIATE_TEST_SUITE_P(AllChoices, QuantKernelsTest, ::testing::ValuesIn(AllKernelChoices()),
                         [](const auto& info) { return ChoiceName(info.param); });

// Inverse quantisation is the same at every level.
struct Dequantised {
  int16_t block[64] = {};
};

Dequantised Dequantise(bool mpeg2, bool intra, const std::vector<int32_t>& list, int16_t m) {
  const QuantKernels q = QuantKernelsFor({1, Isa::Scalar}, mpeg2);
  int16_t mult[64], scan[64];
  std::fill(mult, mult + 64, m);
  for (int i = 0; i < 64; ++i) scan[i] = static_cast<int16_t>(i);
  Dequantised d;
  (intra ? q.dequantiseIntra : q.dequantiseNonIntra)(d.block, mult, list.data(), scan);
  return d;
}

TEST(Dequantise, Mpeg1MovesEvenValuesTowardZero) {
  // Intra level 1 with multiplier 32: 32 >> 4 = 2, even, becomes 1; level -1 gives -1.
  EXPECT_EQ(Dequantise(false, true, {2, 0, 8, 0, 1}, 32).block[1], 1);
  EXPECT_EQ(Dequantise(false, true, {2, 0, 8, 0, -1}, 32).block[1], -1);
  // Non-intra level 1, multiplier 32: (3 x 32) >> 5 = 3, odd, stays.
  EXPECT_EQ(Dequantise(false, false, {1, 4, 1}, 32).block[4], 3);
}

TEST(Dequantise, Mpeg2TruncatesTowardZero) {
  // Intra: -3 x 40 = -120 -> -7 (not -8); non-intra: ((2 x -3 - 1) x 40 + 31) >> 5 = -8.
  EXPECT_EQ(Dequantise(true, true, {3, 0, 8, 0, -3, 0, 1}, 40).block[1], -7);
  EXPECT_EQ(Dequantise(true, false, {2, 0, -3, 0, 1}, 40).block[0], -8);
}

TEST(Dequantise, SaturatesToElevenBits) {
  for (bool mpeg2 : {false, true}) {
    const Dequantised intra = Dequantise(mpeg2, true, {2, 0, 2047, 0, 2047}, 30000);
    EXPECT_EQ(intra.block[0], 2047);
    EXPECT_EQ(intra.block[1], 2047);
    EXPECT_EQ(Dequantise(mpeg2, false, {1, 0, -2047}, 30000).block[0], -2048);
  }
}

TEST(Dequantise, Mpeg2MismatchControlMakesTheSumOdd) {
  // Non-intra level 1, multiplier 22: (3 x 22) >> 5 = 2, sum even: the last coefficient toggles.
  const Dequantised one = Dequantise(true, false, {1, 4, 1}, 22);
  EXPECT_EQ(one.block[4], 2);
  EXPECT_EQ(one.block[63], 1);
  const Dequantised last = Dequantise(true, false, {1, 63, 1}, 22);
  EXPECT_EQ(last.block[63], 3);
  // An odd sum is left alone; MPEG-1 has no such control.
  EXPECT_EQ(Dequantise(true, false, {1, 4, 1}, 32).block[63], 0);
  EXPECT_EQ(Dequantise(false, false, {1, 4, 1}, 22).block[63], 0);
}

TEST(Dequantise, ListsRunningPastTheBlockStop) {
  int16_t guard[3 * 64];
  std::fill(guard, guard + 3 * 64, 77);
  const QuantKernels q = QuantKernelsFor({1, Isa::Scalar}, false);
  int16_t mult[64], scan[64];
  std::fill(mult, mult + 64, 16);
  for (int i = 0; i < 64; ++i) scan[i] = static_cast<int16_t>(i);
  const int32_t list[] = {3, 60, 1, 5, 1, -1, 1};
  q.dequantiseNonIntra(guard + 64, mult, list, scan);
  EXPECT_NE(guard[64 + 60], 77);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(guard[i], 77);
  for (int i = 128; i < 192; ++i) EXPECT_EQ(guard[i], 77);
}

}  // namespace
}  // namespace venc
