// Results of the motion-compensation, block-cost and store kernels at every level and
// instruction set, on the cases where the levels are known to agree or to differ.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mpeg_video_encoder/kernels/mc_kernels.h"
#include "mpeg_video_encoder/kernels/sad_kernels.h"
#include "mpeg_video_encoder/kernels/store_kernels.h"
#include "mpeg_video_encoder/tests/kernels_helpers.h"

namespace venc {
namespace {

constexpr int kStride = 32;

class PixelKernels : public ::testing::TestWithParam<KernelChoice> {};

// A reference whose 2 x 2 corner at column 0 holds (a b / c d), replicated across the row.
std::vector<uint8_t> Corner(int a, int b, int c, int d) {
  std::vector<uint8_t> ref(kStride * 18, 0);
  for (int x = 0; x < 9; x += 2) {
    ref[x] = static_cast<uint8_t>(a), ref[x + 1] = static_cast<uint8_t>(b);
    ref[kStride + x] = static_cast<uint8_t>(c), ref[kStride + x + 1] = static_cast<uint8_t>(d);
  }
  return ref;
}

TEST_P(PixelKernels, FourSampleAverageRoundsHalfUp) {
  const McKernels mc = McKernelsFor(GetParam());
  const struct {
    int a, b, c, d, expected;
  } cases[] = {{1, 1, 1, 2, 1}, {1, 1, 2, 2, 2}, {1, 2, 2, 2, 2}, {0, 0, 0, 1, 0}};
  const std::vector<uint8_t> cur(kStride * 18, 100);
  for (const auto& c : cases) {
    const std::vector<uint8_t> ref = Corner(c.a, c.b, c.c, c.d);
    int16_t pred[8], err[8];
    mc.predictionAndError[kPhaseB](cur.data(), ref.data(), kStride, pred, err, 1);
    EXPECT_EQ(pred[0], c.expected);
    EXPECT_EQ(err[0], 100 - c.expected);
  }
}

TEST_P(PixelKernels, TwoReferenceAverageOfRoundedPhases) {
  const McKernels mc = McKernelsFor(GetParam());
  const std::vector<uint8_t> cur(kStride * 18, 0);
  int16_t err[8];
  // F 10 and F 13 average to 12.
  std::vector<uint8_t> r1(kStride * 18, 10), r2(kStride * 18, 13);
  mc.twoRef[0](cur.data(), r1.data(), r2.data(), kStride, err, 1);
  EXPECT_EQ(err[0], -12);
  // V of 10 over 11 is 11; with F 12 the average is 12. The VF pair is FV with swapped references.
  bool swap = false;
  const int entry = McTwoRefEntry(kPhaseV, kPhaseF, &swap);
  EXPECT_EQ(entry, 1);
  EXPECT_TRUE(swap);
  std::vector<uint8_t> v(kStride * 18, 10), f(kStride * 18, 12);
  std::memset(v.data() + kStride, 11, kStride);
  mc.twoRef[entry](cur.data(), f.data(), v.data(), kStride, err, 1);
  EXPECT_EQ(err[0], -12);
}

TEST_P(PixelKernels, TwoReferenceEntriesCoverEveryPairInTableOrder) {
  const char* names = "FF FV FH FB VV VH VB HH HB BB";
  for (int p1 = 0; p1 < 4; ++p1) {
    for (int p2 = 0; p2 < 4; ++p2) {
      bool swap = false;
      const int entry = McTwoRefEntry(p1, p2, &swap);
      const char* letters = "FVHB";
      const char want[3] = {letters[swap ? p2 : p1], letters[swap ? p1 : p2], 0};
      EXPECT_EQ(std::string(names + 3 * entry, 2), want);
    }
  }
}

TEST_P(PixelKernels, StoresClampToPixelRange) {
  const StoreKernels st = StoreKernelsFor(GetParam());
  const int16_t src[8] = {-1, 256, 32767, -32768, 0, 255, 17, 128};
  uint8_t dst[8];
  st.store(src, dst, 8, 1, 8);
  const uint8_t want[8] = {0, 255, 255, 0, 0, 255, 17, 128};
  EXPECT_EQ(0, std::memcmp(dst, want, 8));
  const int16_t pred[8] = {250, 250, 0, 0, 0, 0, 0, 0};
  const int16_t res[8] = {10, 5, -1, 32767, 0, 0, 0, 0};
  st.addStore(pred, dst, 8, 1, 8, res);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 255);
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(dst[3], 255);
}

TEST_P(PixelKernels, StoreWidthsOfTheLevel) {
  const StoreKernels st = StoreKernelsFor(GetParam());
  int16_t src[8 * 2];
  for (int i = 0; i < 16; ++i) src[i] = static_cast<int16_t>(i + 1);
  uint8_t dst[2 * 8];
  std::memset(dst, 0xEE, sizeof(dst));
  st.store(src, dst, 6, 2, 8);
  // Level 1 stores the 6 values of each 6-value row; levels 2 and 3 store 4-value rows.
  const int width = GetParam().level == 1 ? 6 : 4;
  for (int r = 0; r < 2; ++r) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dst[r * 8 + x], x < width ? r * width + x + 1 : 0xEE);
  }
}

TEST_P(PixelKernels, FullCostOfBlackAgainstWhite) {
  SadKernels sad;
  sad.Install(GetParam());
  const std::vector<uint8_t> black(kStride * 18, 0), white(kStride * 18, 255);
  const uint16_t cost = sad.Sad(black.data(), white.data(), 0, {16, 16}, kStride);
  EXPECT_EQ(cost, GetParam().level == 1 ? 65280 : 32767);
  EXPECT_EQ(sad.Sad(black.data(), white.data(), 0, {16, 0}, kStride), 0);
  EXPECT_EQ(sad.Sad(black.data(), white.data(), 0, {16, -3}, kStride), 0);
}

TEST_P(PixelKernels, HalfSampleCostOfIdenticalNoisyBlocksIsZero) {
  SadKernels sad;
  sad.Install(GetParam());
  std::vector<uint8_t> noisy(kStride * 18);
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<uint8_t>(i * 97 + (i >> 3) * 31);
  for (int phase = 1; phase < 4; ++phase)
    EXPECT_EQ(sad.Sad(noisy.data(), noisy.data(), phase, {16, 16}, kStride), 0);
}

TEST_P(PixelKernels, HalfSampleCostComparesPairsOrTheirAverages) {
  SadKernels sad;
  sad.Install(GetParam());
  // A row 0 1 0 1 ... against zeros: each pairwise sum is 1, 8 in all, halved 4 (levels 1
  // and 2); each byte average rounds 0.5 up to 1, 8 in all (level 3).
  std::vector<uint8_t> a(kStride * 18, 0), b(kStride * 18, 0);
  for (int x = 0; x < 9; ++x) a[x] = x & 1;
  const uint16_t cost = sad.Sad(a.data(), b.data(), 1, {8, 1}, kStride);
  EXPECT_EQ(cost, GetParam().level == 3 ? 8 : 4);
}

TEST_P(PixelKernels, TwoReferenceCostAverageTruncatesBelowLevel3) {
  SadKernels sad;
  sad.Install(GetParam());
  const std::vector<uint8_t> a(kStride * 18, 1), b(kStride * 18, 0), c(kStride * 18, 1);
  // (0 + 1) >> 1 = 0 differs from a by 1 per sample; rounded up it equals a.
  const uint16_t cost = sad.SadBidirectional(a.data(), b.data(), c.data(), {8, 8}, kStride);
  EXPECT_EQ(cost, GetParam().level == 3 ? 0 : 64);
}

TEST_P(PixelKernels, MmxLevelsTakeWidthsAsEightOrSixteen) {
  SadKernels sad;
  sad.Install(GetParam());
  const std::vector<uint8_t> a(kStride * 18, 0), b(kStride * 18, 1);
  EXPECT_EQ(sad.Sad(a.data(), b.data(), 0, {5, 2}, kStride), GetParam().level == 1 ? 10 : 16);
  EXPECT_EQ(sad.Sad(a.data(), b.data(), 0, {12, 2}, kStride), GetParam().level == 1 ? 24 : 32);
}

INSTANTIATE_TEST_SUITE_P(AllChoices, PixelKernels, ::testing::ValuesIn(AllKernelChoices()),
                         [](const auto& info) { return ChoiceName(info.param); });

}  // namespace
}  // namespace venc
