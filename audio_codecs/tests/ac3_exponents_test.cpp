/*
 * Checks the chain from spectrum values to exponents, block strategies and coded exponents, in one
 * case on to the bit allocation. ChooseStrategies has to run before CodeExponents, which takes the
 * strategies it filled in. The raw exponents are set by hand, so the expected values can be worked
 * out.
 */
#include "audio_codecs/ac3/ac3_exponents.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "audio_codecs/ac3/ac3_bit_allocation.h"

namespace audio::ac3 {
namespace {

TEST(Ac3Exponents, ExponentIsTheLeadingZerosOfTheFraction) {
  const struct {
    float x;
    int e;
  } cases[] = {{0.75f, 0}, {-0.5f, 0}, {0.49f, 1},  {0.25f, 1},  {0.2f, 2},
               {1.5f, 0},  {0.0f, 24}, {1e-9f, 24}, {-3e-5f, 15}};
  // An exponent e covers 2^-(e+1) up to but not including 2^-e: 0.25 gives 1. Values of 1 or more
  // clamp to 0, tiny ones to 24.
  for (const auto& c : cases) EXPECT_EQ(ExponentOf(c.x), c.e) << c.x;
}

TEST(Ac3Exponents, SilenceCodesRisingExponentsAndNoMantissas) {
  uint8_t raw[kBlocks][256], coded[kBlocks][256] = {};
  for (auto& block : raw) std::fill(block, block + 256, 24);
  uint8_t strategy[kBlocks];
  const int end = 253;
  ChooseStrategies(raw, 0, end, false, strategy);
  const uint8_t expected[kBlocks] = {kD15, kReuse, kReuse, kReuse, kReuse, kReuse};
  EXPECT_TRUE(std::equal(strategy, strategy + kBlocks, expected));
  CodeExponents(raw, {0, end, false}, strategy, coded);
  // The first exponent is sent in 4 bits, so it stops at 15, and each step adds at most 2 until 24
  // is reached.
  const uint8_t head[] = {15, 17, 19, 21, 23, 24, 24};
  for (int block = 0; block < kBlocks; ++block) {
    EXPECT_TRUE(std::equal(head, head + 7, coded[block]));
    EXPECT_TRUE(
        std::all_of(coded[block] + 5, coded[block] + end, [](uint8_t e) { return e == 24; }));
  }
  int16_t psd[256], bandPsd[kBands], mask[kBands];
  uint8_t bap[256];
  ComputePsd(coded[0], 0, end, psd, bandPsd);
  ComputeMask(bandPsd, 0, end, {0, 2, 1, 1, 2, 4, 0, 0}, mask);
  ComputeBap(psd, mask, 0, end, 0, 4, bap);  // the neutral offset (csnroffst 15)
  MantissaBitCount count;
  count.Add(bap, 0, end);
  EXPECT_EQ(count.Total(), 0);
}

TEST(Ac3Exponents, SteadyToneAfterSilenceSharesExponentsInTwoRuns) {
  uint8_t raw[kBlocks][256], coded[kBlocks][256] = {};
  // The pattern falls from 8 to 2 between bins 6 and 7, more than one step allows, so coding has
  // to lower the neighbours.
  for (int block = 0; block < kBlocks; ++block)
    for (int bin = 0; bin < 256; ++bin)
      raw[block][bin] = block < 3 ? 24 : static_cast<uint8_t>(2 + bin % 7);
  uint8_t strategy[kBlocks];
  ChooseStrategies(raw, 0, 253, false, strategy);
  const uint8_t expected[kBlocks] = {kD25, kReuse, kReuse, kD25, kReuse, kReuse};
  EXPECT_TRUE(std::equal(strategy, strategy + kBlocks, expected));
  CodeExponents(raw, {0, 253, false}, strategy, coded);
  // Coded values never exceed the exponents they stand for, and steps stay within 2.
  for (int block = 0; block < kBlocks; ++block) {
    for (int bin = 0; bin < 253; ++bin) EXPECT_LE(coded[block][bin], raw[block][bin]);
    for (int bin = 1; bin < 253; ++bin)
      EXPECT_LE(std::abs(coded[block][bin] - coded[block][bin - 1]), 2);
  }
}

TEST(Ac3Exponents, CouplingExponentsStartFromAnEvenReference) {
  uint8_t raw[kBlocks][256] = {}, coded[kBlocks][256] = {};
  for (auto& block : raw) std::fill(block, block + 256, 9);
  // With steps of at most 2, coded exponents must start falling from 9 several bins before this
  // one and climb back after it.
  raw[0][133] = 1;  // a steep dip inside the range
  uint8_t strategy[kBlocks];
  ChooseStrategies(raw, 37, 217, true, strategy);
  EXPECT_EQ(strategy[0], kD15 + 1);  // one step coarser than a full channel's
  CodeExponents(raw, {37, 217, true}, strategy, coded);
  EXPECT_LE(coded[0][37] - (coded[0][37] & ~1), 1);
  EXPECT_LE(coded[0][133], 1);
  for (int bin = 38; bin < 217; ++bin)
    EXPECT_LE(std::abs(coded[0][bin] - coded[0][bin - 1]), 2) << bin;
}

}  // namespace
}  // namespace audio::ac3
