// The block routines dequantise, saturate and make coefficients odd as ISO/IEC 11172-2 and
// 13818-2 define it: each case transforms stored values and must equal the transform of the
// coefficients the standard's rules give, passed straight through (weight 32, odd sum).
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "kalemdec/decoder/kernels/block_kernels.h"

namespace kalem {
namespace {

struct Coefficient {
  int position, value;
};

struct RuleCase {
  const char* name;
  Mismatch rule;
  bool intra;
  std::vector<Coefficient> stored;
  int weight;
  std::vector<Coefficient> expected;  // the dequantised, saturated, odd coefficients
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

std::vector<int16_t> Residual(const std::vector<Coefficient>& coefficients, int weight,
                              Mismatch rule, bool intra, int level) {
  int16_t block[64] = {}, weights[64], out[64];
  for (int16_t& w : weights) w = static_cast<int16_t>(weight);
  for (const Coefficient& c : coefficients) block[c.position] = static_cast<int16_t>(c.value);
  BlockKernelsFor(level, KernelForm::Vector).transform(block, weights, rule, intra, out);
  return std::vector<int16_t>(out, out + 64);
}

class BlockRulesTest : public testing::TestWithParam<RuleCase> {};

TEST_P(BlockRulesTest, GivesTheStandardsCoefficients) {
  const RuleCase& c = GetParam();
  for (int level = 0; level <= kMaxDecoderLevel; ++level) {
    // Passed through: weight 32 keeps a value, and an odd sum keeps the last one.
    EXPECT_EQ(Residual(c.stored, c.weight, c.rule, c.intra, level),
              Residual(c.expected, 32, Mismatch::Mpeg2Sum, true, level))
        << "level " << level;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, BlockRulesTest,
    testing::Values(
        RuleCase{"saturates_high",
                 Mismatch::Mpeg2Sum,
                 true,
                 {{0, 2047}, {5, 4000}},
                 1000,
                 {{0, 2047}, {5, 2047}, {63, 1}}},
        RuleCase{
            "saturates_low", Mismatch::Mpeg2Sum, false, {{9, -4097}}, 28560, {{9, -2048}, {63, 1}}},
        RuleCase{"even_sum_toggles_last",
                 Mismatch::Mpeg2Sum,
                 false,
                 {{0, 4}, {63, 6}},
                 32,
                 {{0, 4}, {63, 7}}},
        RuleCase{"odd_sum_keeps_last",
                 Mismatch::Mpeg2Sum,
                 false,
                 {{0, 3}, {63, 6}},
                 32,
                 {{0, 3}, {63, 6}}},
        RuleCase{"mpeg1_makes_even_odd",
                 Mismatch::Mpeg1Oddify,
                 false,
                 {{0, 6}, {1, -6}, {2, 5}},
                 32,
                 {{0, 5}, {1, -5}, {2, 5}}},
        RuleCase{"mpeg1_intra_dc_kept",
                 Mismatch::Mpeg1Oddify,
                 true,
                 {{0, 2048}, {1, 8}},
                 16,
                 {{0, 1024}, {1, 3}}},
        RuleCase{"mpeg1_oddifies_before_saturating",
                 Mismatch::Mpeg1Oddify,
                 false,
                 {{4, -4096}, {10, 1}},
                 32,
                 {{4, -2048}, {10, 1}}},
        RuleCase{"truncates_toward_zero",
                 Mismatch::Mpeg1Oddify,
                 true,
                 {{3, -3}, {4, 3}, {5, 2}},
                 21,
                 {{3, -1}, {4, 1}, {5, 1}}}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(BlockKernelsTest, DcBlocksGiveTheirRoundedDcEverywhere) {
  int16_t weights[64];
  for (int16_t& w : weights) w = 32;
  const struct {
    int16_t stored, weight, prediction;
    Mismatch rule;
    bool intra;
    int expected;
  } cases[] = {
      {2048, 16, 0, Mismatch::Mpeg2Sum, true, 128},      // predictor 1024: all 128
      {3, 32, 100, Mismatch::Mpeg2Sum, false, 100},      // 3 / 8 rounds to 0
      {11, 32, 100, Mismatch::Mpeg2Sum, false, 101},     // 11 / 8 rounds to 1
      {12, 32, 100, Mismatch::Mpeg2Sum, false, 102},     // even sum: no longer DC only
      {12, 32, 100, Mismatch::Mpeg1Oddify, false, 101},  // 12 made 11
  };
  for (int level = 0; level <= kMaxDecoderLevel; ++level) {
    const BlockKernels& k = BlockKernelsFor(level, KernelForm::Vector);
    for (const auto& c : cases) {
      int16_t block[64] = {c.stored};
      uint8_t prediction[64];
      for (uint8_t& p : prediction) p = static_cast<uint8_t>(c.prediction);
      weights[0] = c.weight;
      uint8_t dc[64], full[64];
      if (c.intra) {
        k.dcPut(c.stored, c.weight, dc, 8, c.rule);
        k.idctPut(block, full, 8, weights, c.rule);
      } else {
        k.dcAdd(c.stored, c.weight, prediction, dc, 8, c.rule);
        k.idctAdd(block, prediction, full, 8, weights, c.rule);
      }
      EXPECT_EQ(dc[0], c.expected) << "level " << level << " stored " << c.stored;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(dc[i], full[i]) << "level " << level << " at " << i;
    }
  }
}

// Every DC value, at every level and in both mismatch rules: the DC routines equal the full
// transform (even MPEG-2 DCs take the mismatch coefficient, which the vector forms add
// without transforming).
TEST(BlockKernelsTest, DcRoutinesEqualTheTransformForEveryDc) {
  int16_t weights[64] = {16};
  uint8_t prediction[64];
  for (int i = 0; i < 64; ++i) prediction[i] = static_cast<uint8_t>((i * 37) % 256);
  for (int level = 0; level <= kMaxDecoderLevel; ++level) {
    const BlockKernels& k = BlockKernelsFor(level, KernelForm::Vector);
    for (Mismatch rule : {Mismatch::Mpeg1Oddify, Mismatch::Mpeg2Sum}) {
      for (int dc = -4096; dc <= 4094; dc += 2) {
        const int16_t block[64] = {static_cast<int16_t>(dc)};
        uint8_t fast[64], full[64];
        k.dcPut(block[0], weights[0], fast, 8, rule);
        k.idctPut(block, full, 8, weights, rule);
        ASSERT_EQ(0, std::memcmp(fast, full, 64)) << "put level " << level << " dc " << dc;
        k.dcAdd(block[0], weights[0], prediction, fast, 8, rule);
        k.idctAdd(block, prediction, full, 8, weights, rule);
        ASSERT_EQ(0, std::memcmp(fast, full, 64)) << "add level " << level << " dc " << dc;
      }
    }
  }
}

}  // namespace
}  // namespace kalem
