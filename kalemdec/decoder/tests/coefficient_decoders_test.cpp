// The coefficient decoders dequantise, saturate and make coefficients odd as ISO/IEC 11172-2
// and 13818-2 define it, on the value rules and on whole coded blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kalemdec/decoder/internal/coefficient_decoders.h"
#include "kalemdec/decoder/internal/quantiser_weights.h"
#include "kalemdec/decoder/internal/scan_tables.h"

namespace kalem {
namespace {

// A row of one weight at every position (the intra DC's given apart) in zig-zag order.
struct UniformRow {
  ScanWeight at[64];
  explicit UniformRow(int weight, int dc) {
    int16_t natural[64];
    for (int16_t& w : natural) w = static_cast<int16_t>(weight);
    natural[0] = static_cast<int16_t>(dc);
    ArrangeInScan(natural, ZigzagScan(), at);
  }
};

TEST(CoefficientDecodersTest, DequantisesAsTheStandardsDo) {
  const struct {
    const char* name;
    int stored, weight;
    bool oddify;
    int expected;
  } cases[] = {
      {"saturates_high", 4000, 1000, false, 2047},
      {"saturates_low", -4097, 28560, false, -2048},
      {"truncates_toward_zero", -3, 21, false, -1},
      {"truncates_positive", 2, 21, false, 1},
      {"mpeg2_keeps_even", 6, 32, false, 6},
      {"mpeg1_makes_even_odd", 6, 32, true, 5},
      {"mpeg1_makes_negative_even_odd", -6, 32, true, -5},
      {"mpeg1_keeps_odd", 5, 32, true, 5},
      {"mpeg1_keeps_zero", 1, 16, true, 0},
      {"mpeg1_oddifies_before_saturating", -4096, 32, true, -2048},
      {"intra_dc", 2048, 16, false, 1024},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dequantised(c.stored, c.weight, c.oddify), c.expected) << c.name;
  }
}

// Each scan's row names the position the scan puts each index at and the weight the matrix
// gives that position: matrix entry k (zig-zag order) x quantiser_scale at zig-zag position k.
TEST(QuantiserWeightsTest, RowsFollowEachScanWithTheWeightsOfTheirPositions) {
  uint8_t matrix[64];
  for (int k = 0; k < 64; ++k) matrix[k] = static_cast<uint8_t>(8 + 3 * k);
  QuantiserWeights weights;
  weights.Build(matrix, false);
  int natural[64];
  for (int k = 0; k < 64; ++k) natural[ZigzagScan()[k]] = matrix[k];
  for (const bool nonLinear : {false, true}) {
    for (const int code : {1, 17, 31}) {
      for (const bool alternate : {false, true}) {
        const uint8_t* scan = alternate ? kAlternateScan : ZigzagScan();
        const ScanWeight* row = weights.Row(false, nonLinear, alternate, code);
        for (int i = 0; i < 64; ++i) {
          ASSERT_EQ(row[i].position, scan[i]) << i;
          ASSERT_EQ(row[i].weight, natural[scan[i]] * QuantiserScale(code, nonLinear)) << i;
        }
      }
    }
  }
}

struct Coefficient {
  int position, value;
};

struct BlockCase {
  const char* name;
  uint8_t code;  // the block's codes, left-aligned
  bool mpeg1, intra;
  int weight;  // every position's; the intra DC's is 16
  std::vector<Coefficient> expected;
  bool dcOnly;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class CoefficientBlockTest : public testing::TestWithParam<BlockCase> {};

// Non-intra: 0110 is run 1 level 1, 10 run 0 level 1 first, then 10 the end of block. Intra:
// 100 a luma DC differential of 0 (predictor 1024), 110 run 0 level 1, 10 the end of block.
TEST_P(CoefficientBlockTest, GivesTheStandardsCoefficients) {
  const BlockCase& c = GetParam();
  const uint8_t data[8] = {c.code};
  SliceBits bits(data, sizeof data);
  const BlockCoding coding{&DecoderTables().b14Intra, c.mpeg1};
  const UniformRow weights(c.weight, c.intra ? 16 : c.weight);
  int16_t block[64] = {};
  bool dcOnly = false;
  if (c.intra) {
    int predictor = 1024;
    ASSERT_TRUE(DecodeIntraBlock(bits, coding, weights.at, true, 0, &predictor, block, &dcOnly));
  } else {
    ASSERT_TRUE(DecodeInterBlock(bits, coding, weights.at, block, &dcOnly));
  }
  int16_t expected[64] = {};
  for (const Coefficient& e : c.expected) expected[e.position] = static_cast<int16_t>(e.value);
  EXPECT_EQ(std::vector<int16_t>(block, block + 64), std::vector<int16_t>(expected, expected + 64));
  EXPECT_EQ(dcOnly, c.dcOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, CoefficientBlockTest,
    testing::Values(
        BlockCase{"odd_sum_keeps_last", 0b01101000, false, false, 32, {{1, 3}}, false},
        BlockCase{"even_sum_toggles_last", 0b01101000, false, false, 64, {{1, 6}, {63, 1}}, false},
        BlockCase{"mpeg1_makes_odd_without_toggle", 0b01101000, true, false, 64, {{1, 5}}, false},
        // A DC block gets no toggle here: the DC routines add it.
        BlockCase{"dc_only_left_to_the_dc_routines", 0b10100000, false, false, 64, {{0, 6}}, true},
        BlockCase{"intra_dc_only", 0b10010000, false, true, 32, {{0, 1024}}, true},
        BlockCase{"intra_even_sum_toggles_last",
                  0b10011010,
                  false,
                  true,
                  32,
                  {{0, 1024}, {1, 2}, {63, 1}},
                  false},
        BlockCase{
            "mpeg1_intra_dc_kept_even", 0b10011010, true, true, 32, {{0, 1024}, {1, 1}}, false}),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// After a first coefficient "10": what the block loop must refuse, beside a valid escape.
TEST(CoefficientBlock, RefusesInvalidCodesForbiddenLevelsAndRunsPastTheEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool ok;
  };
  const Case cases[] = {
      {"escape_run_0_level_1_then_end", {0x81, 0x00, 0x00, 0x60}, true},
      {"sixteen_zeros_begin_no_code", {0x80, 0x00, 0x00, 0x00}, false},
      {"escape_level_0_is_forbidden", {0x81, 0x00, 0x00, 0x00, 0x60}, false},
      {"escape_run_63_passes_the_end", {0x81, 0xFC, 0x00, 0x40}, false},
  };
  const BlockCoding coding{&DecoderTables().b14Intra, false};
  const UniformRow weights(32, 32);
  for (const Case& c : cases) {
    SliceBits bits(c.data.data(), c.data.size());
    int16_t block[64] = {};
    bool dcOnly = false;
    EXPECT_EQ(DecodeInterBlock(bits, coding, weights.at, block, &dcOnly), c.ok) << c.name;
  }
}

// A row that keeps every code in range skips their saturation: no code may carry a larger
// level than the bound assumes, and an escape still saturates under such a row.
TEST(CoefficientBlock, OnlyEscapesReachSaturationUnderRowsThatSkipIt) {
  const VlcTables& t = DecoderTables();
  for (const CoefficientTables* table : {&t.b14Intra, &t.b14NonIntra, &t.b15Intra}) {
    for (uint32_t w = 0; w < (1u << 17); ++w) {
      const CoefficientEntry& e = RunLevelEntry(*table, w);
      if (e.run < kEndOfBlockRun) {
        ASSERT_LE(std::abs(e.value), kLargestCodedLevel) << w;
      }
    }
  }
  EXPECT_FALSE(CodesMaySaturate(809));
  EXPECT_TRUE(CodesMaySaturate(810));
  // "10" run 0 level 1, an escape of run 0 level 2047, the end of block.
  const uint8_t data[] = {0x81, 0x01, 0xFF, 0xE0};
  const BlockCoding coding{&t.b14Intra, false};
  const UniformRow weights(809, 809);
  SliceBits bits(data, sizeof data);
  int16_t block[64] = {};
  bool dcOnly = false;
  ASSERT_TRUE(DecodeInterBlock(bits, coding, weights.at, block, &dcOnly, false));
  EXPECT_EQ(block[0], 3 * 809 / 32);
  EXPECT_EQ(block[ZigzagScan()[1]], 2047);
}

}  // namespace
}  // namespace kalem
