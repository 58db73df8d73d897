// Forward and inverse transforms: exact cases, the size codes, and accuracy against the
// double-precision DCT through the whole quantisation loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "mpeg_video_encoder/kernels/quant_kernels.h"
#include "mpeg_video_encoder/kernels/transform_kernels.h"
#include "mpeg_video_encoder/tests/kernels_helpers.h"
#include "mpeg_video_encoder/tests/reference_dct.h"

namespace venc {
namespace {

// Scale of the forward kernels' unnormalised second pass, by the first coefficient index.
double ForwardScale(int u) {
  if (u == 0 || u == 4) return 0.17677669;
  if (u == 2 || u == 6) return 0.09567086;
  return 0.04877258;
}

class TransformKernelsTest : public ::testing::TestWithParam<KernelChoice> {
 protected:
  void SetUp() override {
    kernels_ = TransformKernelsFor(GetParam());
    BuildIdctTable(table_, GetParam().level == 2);
  }
  // Levels 1 and 2 take code-8 coefficients transposed, level 3 in the conventional layout.
  void Inverse8(const int16_t conventional[64], int16_t out[64]) {
    int16_t coef[64], scratch[64];
    std::copy(conventional, conventional + 64, coef);
    if (GetParam().level < 3) TransposeBlock8x8(coef);
    kernels_.inverse[3](coef, out, table_, scratch);
  }
  TransformKernels kernels_;
  int16_t table_[64];
};

TEST_P(TransformKernelsTest, FlatBlockGivesOnlyDc) {
  int16_t in[64], out[64], scratch[64];
  std::fill(in, in + 64, 37);
  kernels_.forward[3](in, out, scratch);
  EXPECT_NE(out[0], 0);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST_P(TransformKernelsTest, DcOnlyInverse) {
  for (const auto& c : {std::pair{64, 8}, std::pair{800, 100}}) {
    int16_t coef[64] = {}, out[64];
    coef[0] = static_cast<int16_t>(c.first);
    Inverse8(coef, out);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], c.second) << i;
  }
}

// Forward coefficients, scaled, against the double DCT. The passes are integer approximations
// of the DCT (the odd weights are off by up to 0.6 %, the first pass truncates), so residual
// blocks in -255..255 come within 8 units, with a bias below 1.5.
TEST_P(TransformKernelsTest, ForwardFollowsTheDoubleDct) {
  std::mt19937 rng(11);
  double worst = 0, bias[64] = {};
  const int blocks = 2000;
  for (int n = 0; n < blocks; ++n) {
    int16_t in[64], out[64], scratch[64];
    double ref[64], din[64];
    for (int i = 0; i < 64; ++i) din[i] = in[i] = static_cast<int16_t>(int(rng() % 511) - 255);
    kernels_.forward[3](in, out, scratch);
    ReferenceForward(din, ref);
    for (int v = 0; v < 8; ++v) {
      for (int u = 0; u < 8; ++u) {
        const double error = out[u * 8 + v] * ForwardScale(u) - ref[v * 8 + u];
        worst = std::max(worst, std::abs(error));
        bias[v * 8 + u] += error / blocks;
      }
    }
  }
  EXPECT_LT(worst, 8.0);
  for (double b : bias) EXPECT_LT(std::abs(b), 1.5);
}

// A 5-line block (code 6) transforms as its linear interpolation to 8 lines would.
TEST_P(TransformKernelsTest, HalfHeightForwardTransformsTheInterpolatedBlock) {
  std::mt19937 rng(5);
  int16_t five[40], eight[64], a[64], b[64], scratch[64];
  for (int16_t& v : five) v = static_cast<int16_t>(int(rng() % 401) - 200);
  for (int x = 0; x < 8; ++x) {
    for (int l = 0; l < 8; ++l) {
      const int i = l / 2;
      eight[l * 8 + x] = (l & 1)
                             ? static_cast<int16_t>((five[i * 8 + x] + five[(i + 1) * 8 + x]) / 2)
                             : five[i * 8 + x];
    }
  }
  kernels_.forward[1](five, a, scratch);
  kernels_.forward[3](eight, b, scratch);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(a[i], b[i], 12 + std::abs(b[i]) / 50) << i;
}

// Extreme pixel and residual blocks come back within a unit through the exact coefficients:
// no saturation inside the inverse transforms for the largest values real blocks produce.
TEST_P(TransformKernelsTest, ExtremeBlocksComeBack) {
  const auto patterns = {+[](int y, int x) { return 255 + 0 * (y + x); },
                         +[](int y, int x) { return ((y + x) & 1) ? 255 : -255; },
                         +[](int y, int x) { return ((y + x) & 1) ? 255 : 0; },
                         +[](int y, int x) { return (x & 1) ? -255 : 255 + 0 * y; },
                         +[](int y, int x) { return (y < 4) == (x < 4) ? 255 : -255; }};
  for (auto pattern : patterns) {
    double pixels[64], coef[64];
    for (int i = 0; i < 64; ++i) pixels[i] = pattern(i / 8, i % 8);
    ReferenceForward(pixels, coef);
    int16_t rounded[64], out[64];
    for (int i = 0; i < 64; ++i) rounded[i] = static_cast<int16_t>(std::lround(coef[i]));
    Inverse8(rounded, out);
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(out[i], pixels[i], 1) << i;
  }
}

// Codes 4, 6, 7 return the even-numbered samples of the full inverse transform.
TEST_P(TransformKernelsTest, DecimatingInversesKeepEvenSamples) {
  std::mt19937 rng(3);
  int16_t conv[64] = {}, full[64];
  for (int i = 0; i < 20; ++i) conv[rng() % 64] = static_cast<int16_t>(int(rng() % 401) - 200);
  Inverse8(conv, full);
  int16_t coef[64], scratch[64], out[64];
  const struct {
    int index, rowStep, colStep;
    bool transposed;
  } codes[] = {{0, 2, 2, true}, {1, 2, 1, true}, {2, 1, 2, false}};
  for (const auto& c : codes) {
    std::copy(conv, conv + 64, coef);
    if (c.transposed && GetParam().level < 3) TransposeBlock8x8(coef);
    kernels_.inverse[c.index](coef, out, table_, scratch);
    int k = 0;
    for (int y = 0; y < 8; y += c.rowStep) {
      for (int x = 0; x < 8; x += c.colStep)
        EXPECT_NEAR(out[k++], full[y * 8 + x], 1) << c.index << " " << y << " " << x;
    }
  }
}

// fDCT -> quantise -> inverse quantise -> IDCT against the same loop in double precision:
// non-intra MPEG-2 quantisation with the flat matrix and quantiser_scale 2.
TEST_P(TransformKernelsTest, QuantisationLoopStaysCloseToDoublePrecision) {
  const QuantKernels q = QuantKernelsFor(GetParam(), true);
  int16_t fwd[64], inv[64], transposedScan[64], zigzag[64];
  for (int i = 0; i < 64; ++i) {
    const int z = kZigzagScan[i];
    zigzag[i] = static_cast<int16_t>(z);
    transposedScan[i] = static_cast<int16_t>((z >> 3) + 8 * (z & 7));
    fwd[transposedScan[i]] =
        static_cast<int16_t>(std::floor(1048576.0 / (16 * 2) * ForwardScale(z & 7) + 0.5));
    inv[i] = 16 * 2;
  }
  std::mt19937 rng(17);
  double sumSquares = 0;
  int worst = 0;
  const int blocks = 3000;
  for (int n = 0; n < blocks; ++n) {
    int16_t in[64], coef[64], deq[64] = {}, out[64], scratch[64];
    int32_t list[kRunLevelListWords];
    double din[64], ref[64], refOut[64];
    for (int i = 0; i < 64; ++i) din[i] = in[i] = static_cast<int16_t>(int(rng() % 121) - 60);
    kernels_.forward[3](in, coef, scratch);
    q.scanQuantiseNonIntra(coef, fwd, list, 1, transposedScan);
    q.dequantiseNonIntra(deq, inv, list, GetParam().level == 3 ? zigzag : transposedScan);
    kernels_.inverse[3](deq, out, table_, scratch);
    // The same loop in double precision: truncating quantiser, same inverse quantisation.
    ReferenceForward(din, ref);
    double rq[64] = {};
    for (int i = 0; i < 64; ++i) {
      const int level = static_cast<int>(ref[i] * 16 / 32);
      rq[i] = level == 0 ? 0 : (2 * level + (level > 0 ? 1 : -1)) * 32 / 32;
    }
    ReferenceInverse(rq, refOut);
    for (int i = 0; i < 64; ++i) {
      const double d = out[i] - refOut[i];
      sumSquares += d * d;
      worst = std::max(worst, static_cast<int>(std::lround(std::abs(d))));
    }
  }
  const double mse = sumSquares / (64.0 * blocks);
  EXPECT_LT(mse, GetParam().level == 3 ? 1.3 : 1.0);
  EXPECT_LE(worst, 6);
}

INSTANTIATE_TEST_SUITE_P(AllChoices, TransformKernelsTest, ::testing::ValuesIn(AllKernelChoices()),
                         [](const auto& info) { return ChoiceName(info.param); });

TEST(IdctTable, RowsAndMmxOrder) {
  int16_t plain[64], mmx[64];
  BuildIdctTable(plain, false);
  BuildIdctTable(mmx, true);
  const int16_t row0[8] = {23170, 32138, 30273, 27245, 23170, 18204, 12539, 6392};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(plain[k], row0[k]);
  const int order[8] = {0, 2, 1, 3, 4, 6, 5, 7};
  for (int n = 0; n < 8; ++n) {
    for (int p = 0; p < 8; ++p) EXPECT_EQ(mmx[n * 8 + p], plain[n * 8 + order[p]]);
  }
}

TEST(TransformHelpers, TransposeAndClamp) {
  int16_t block[6] = {1, 2, 3, 4, 5, 6}, scratch[6];
  TransposeBlock16(block, 2, 3, scratch);
  const int16_t want[6] = {1, 4, 2, 5, 3, 6};
  EXPECT_TRUE(std::equal(block, block + 6, want));
  EXPECT_EQ(ClampSymmetric(300, 255), 255);
  EXPECT_EQ(ClampSymmetric(-3000, 2047), -2047);
  EXPECT_EQ(ClampSymmetric(-5, 255), -5);
  EXPECT_EQ(SizeCodeIndex(4), 0);
  EXPECT_EQ(SizeCodeIndex(8), 3);
  EXPECT_EQ(SizeCodeIndex(5), -1);
}

}  // namespace
}  // namespace venc
