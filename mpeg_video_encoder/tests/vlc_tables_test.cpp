/*
 * Checks that the variable-length code tables can be decoded without ambiguity. Each code becomes
 * a string of 0s and 1s, joined by the escape, end-of-block and sign bits that compete with it in
 * the stream, and the sorted set is searched for a code that begins another. Coefficient table one
 * is built by laying its changed entries over table zero.
 */
#include "mpeg_video_encoder/syntax/vlc_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace venc {
namespace {

// Leading zeros count: bits 3 with length 4 gives 0011.
std::string Text(VlcCode code) {
  std::string s;
  for (int i = code.length - 1; i >= 0; --i) s += (code.bits >> i) & 1 ? '1' : '0';
  return s;
}

// No code may be the start of another, or a decoder could not tell them apart.
void ExpectPrefixFree(std::vector<std::string> codes, const char* table) {
  // Once sorted, everything between a code and one it starts also begins with that code, so
  // comparing neighbours is enough. Duplicates fail as well.
  std::sort(codes.begin(), codes.end());
  for (std::size_t i = 1; i < codes.size(); ++i)
    EXPECT_NE(codes[i].rfind(codes[i - 1], 0), 0u)
        << table << ": " << codes[i - 1] << " starts " << codes[i];
}

std::vector<std::string> WithSigns(const std::map<std::pair<int, int>, VlcCode>& table,
                                   const char* endOfBlock) {
  // End of block and escape carry no sign bit, unlike the run/level codes below.
  std::vector<std::string> codes = {endOfBlock, Text(kCoefficientEscape)};
  for (const auto& [pair, code] : table) {
    codes.push_back(Text(code) + "0");
    codes.push_back(Text(code) + "1");
  }
  return codes;
}

TEST(VlcTables, EveryTableIsPrefixFree) {
  std::vector<std::string> increments = {Text(kMacroblockEscape)};
  for (int i = 1; i <= 33; ++i) increments.push_back(Text(kAddressIncrementCodes[i]));
  ExpectPrefixFree(increments, "address increment");

  // Motion code zero has no sign, so it enters once and the others twice.
  std::vector<std::string> patterns, luma, chroma, motion = {Text(kMotionCodes[0])};
  for (const VlcCode& c : kCodedBlockPatternCodes) patterns.push_back(Text(c));
  for (int i = 0; i < 12; ++i) {
    luma.push_back(Text(kDcSizeLumaCodes[i]));
    chroma.push_back(Text(kDcSizeChromaCodes[i]));
  }
  for (int i = 1; i <= 16; ++i) {
    motion.push_back(Text(kMotionCodes[i]) + "0");
    motion.push_back(Text(kMotionCodes[i]) + "1");
  }
  ExpectPrefixFree(patterns, "coded block pattern");
  ExpectPrefixFree(luma, "luminance DC size");
  ExpectPrefixFree(chroma, "chrominance DC size");
  ExpectPrefixFree(motion, "motion code");

  std::map<std::pair<int, int>, VlcCode> zero, one;
  for (int i = 0; i < kCoefficientTableZeroSize; ++i)
    zero[{kCoefficientTableZero[i].run, kCoefficientTableZero[i].level}] =
        kCoefficientTableZero[i].code;
  one = zero;
  for (int i = 0; i < kCoefficientTableOneChangesSize; ++i) {
    const RunLevelCode& c = kCoefficientTableOneChanges[i];
    // Table one may only recode pairs that table zero has.
    ASSERT_TRUE(zero.count({c.run, c.level}))
        << "table one adds a pair: " << c.run << "/" << c.level;
    one[{c.run, c.level}] = c.code;
  }
  // Keys are unique in the map, so a repeated pair in the table would lower this count.
  EXPECT_EQ(zero.size(), 111u);
  ExpectPrefixFree(WithSigns(zero, "10"), "coefficient table zero");
  ExpectPrefixFree(WithSigns(one, "0110"), "coefficient table one");
}

}  // namespace
}  // namespace venc
