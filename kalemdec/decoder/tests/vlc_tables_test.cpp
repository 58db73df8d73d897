// Every code of ISO/IEC 13818-2 Annex B decodes through the VLC tables with its value and
// length, and no index that begins with no code decodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kalemdec/decoder/internal/vlc_tables.h"

namespace kalem {
namespace {

// A code of Annex B: its bits (the sign bit not included) and their count.
struct Code {
  // Right-aligned, so leading zeros show only in the length: {0x001, 3} is the code 001.
  uint32_t bits;
  int length;
};

// Table B.1, increments 1 to 33.
const Code kB1[33] = {
    {0x001, 1},  {0x003, 3},  {0x002, 3},  {0x003, 4},  {0x002, 4},  {0x003, 5},  {0x002, 5},
    {0x007, 7},  {0x006, 7},  {0x00B, 8},  {0x00A, 8},  {0x009, 8},  {0x008, 8},  {0x007, 8},
    {0x006, 8},  {0x017, 10}, {0x016, 10}, {0x015, 10}, {0x014, 10}, {0x013, 10}, {0x012, 10},
    {0x023, 11}, {0x022, 11}, {0x021, 11}, {0x020, 11}, {0x01F, 11}, {0x01E, 11}, {0x01D, 11},
    {0x01C, 11}, {0x01B, 11}, {0x01A, 11}, {0x019, 11}, {0x018, 11},
};

// Table B.9, patterns 0 to 63.
const Code kB9[64] = {
    {0x001, 9}, {0x00B, 5}, {0x009, 5}, {0x00D, 6}, {0x00D, 4}, {0x017, 7}, {0x013, 7}, {0x01F, 8},
    {0x00C, 4}, {0x016, 7}, {0x012, 7}, {0x01E, 8}, {0x013, 5}, {0x01B, 8}, {0x017, 8}, {0x013, 8},
    {0x00B, 4}, {0x015, 7}, {0x011, 7}, {0x01D, 8}, {0x011, 5}, {0x019, 8}, {0x015, 8}, {0x011, 8},
    {0x00F, 6}, {0x00F, 8}, {0x00D, 8}, {0x003, 9}, {0x00F, 5}, {0x00B, 8}, {0x007, 8}, {0x007, 9},
    {0x00A, 4}, {0x014, 7}, {0x010, 7}, {0x01C, 8}, {0x00E, 6}, {0x00E, 8}, {0x00C, 8}, {0x002, 9},
    {0x010, 5}, {0x018, 8}, {0x014, 8}, {0x010, 8}, {0x00E, 5}, {0x00A, 8}, {0x006, 8}, {0x006, 9},
    {0x012, 5}, {0x01A, 8}, {0x016, 8}, {0x012, 8}, {0x00D, 5}, {0x009, 8}, {0x005, 8}, {0x005, 9},
    {0x00C, 5}, {0x008, 8}, {0x004, 8}, {0x004, 9}, {0x007, 3}, {0x00A, 5}, {0x008, 5}, {0x00C, 6},
};

// Table B.10, motion_code 0 to 16 (a sign bit follows all but 0).
const Code kB10[17] = {
    {0x001, 1},  {0x001, 2},  {0x001, 3},  {0x001, 4},  {0x003, 6},  {0x005, 7},
    {0x004, 7},  {0x003, 7},  {0x00B, 9},  {0x00A, 9},  {0x009, 9},  {0x011, 10},
    {0x010, 10}, {0x00F, 10}, {0x00E, 10}, {0x00D, 10}, {0x00C, 10},
};

// Tables B.12 and B.13, dct_dc_size 0 to 11.
const Code kB12[12] = {
    {0x004, 3}, {0x000, 2}, {0x001, 2}, {0x005, 3}, {0x006, 3}, {0x00E, 4},
    {0x01E, 5}, {0x03E, 6}, {0x07E, 7}, {0x0FE, 8}, {0x1FE, 9}, {0x1FF, 9},
};
// The longest chroma code has 10 bits and an 11-bit differential follows it: 21 bits, the width of
// the windows in the DC test.
const Code kB13[12] = {
    {0x000, 2}, {0x001, 2}, {0x002, 2}, {0x006, 3}, {0x00E, 4},  {0x01E, 5},
    {0x03E, 6}, {0x07E, 7}, {0x0FE, 8}, {0x1FE, 9}, {0x3FE, 10}, {0x3FF, 10},
};

// Tables B.14 and B.15: code, then run and level (a sign bit follows).
struct RunLevel {
  // Right-aligned and without the sign, which the length leaves out too: run 0, level 1 of table
  // B.14 is 11 and then a sign bit, three bits in the stream.
  uint32_t bits;
  int length, run, level;
};
// End of block and escape have no run and level, so they are not listed here; the test adds them
// to its set. Run 0, level 1 stands as 11, and the shorter form it takes as the first coefficient
// of a non-intra block has its own test.
const RunLevel kB14[] = {
    {0x003, 2, 0, 1},   {0x004, 4, 0, 2},   {0x005, 5, 0, 3},   {0x006, 7, 0, 4},
    {0x026, 8, 0, 5},   {0x021, 8, 0, 6},   {0x00A, 10, 0, 7},  {0x01D, 12, 0, 8},
    {0x018, 12, 0, 9},  {0x013, 12, 0, 10}, {0x010, 12, 0, 11}, {0x01A, 13, 0, 12},
    {0x019, 13, 0, 13}, {0x018, 13, 0, 14}, {0x017, 13, 0, 15}, {0x01F, 14, 0, 16},
    {0x01E, 14, 0, 17}, {0x01D, 14, 0, 18}, {0x01C, 14, 0, 19}, {0x01B, 14, 0, 20},
    {0x01A, 14, 0, 21}, {0x019, 14, 0, 22}, {0x018, 14, 0, 23}, {0x017, 14, 0, 24},
    {0x016, 14, 0, 25}, {0x015, 14, 0, 26}, {0x014, 14, 0, 27}, {0x013, 14, 0, 28},
    {0x012, 14, 0, 29}, {0x011, 14, 0, 30}, {0x010, 14, 0, 31}, {0x018, 15, 0, 32},
    {0x017, 15, 0, 33}, {0x016, 15, 0, 34}, {0x015, 15, 0, 35}, {0x014, 15, 0, 36},
    {0x013, 15, 0, 37}, {0x012, 15, 0, 38}, {0x011, 15, 0, 39}, {0x010, 15, 0, 40},
    {0x003, 3, 1, 1},   {0x006, 6, 1, 2},   {0x025, 8, 1, 3},   {0x00C, 10, 1, 4},
    {0x01B, 12, 1, 5},  {0x016, 13, 1, 6},  {0x015, 13, 1, 7},  {0x01F, 15, 1, 8},
    {0x01E, 15, 1, 9},  {0x01D, 15, 1, 10}, {0x01C, 15, 1, 11}, {0x01B, 15, 1, 12},
    {0x01A, 15, 1, 13}, {0x019, 15, 1, 14}, {0x013, 16, 1, 15}, {0x012, 16, 1, 16},
    {0x011, 16, 1, 17}, {0x010, 16, 1, 18}, {0x005, 4, 2, 1},   {0x004, 7, 2, 2},
    {0x00B, 10, 2, 3},  {0x014, 12, 2, 4},  {0x014, 13, 2, 5},  {0x007, 5, 3, 1},
    {0x024, 8, 3, 2},   {0x01C, 12, 3, 3},  {0x013, 13, 3, 4},  {0x006, 5, 4, 1},
    {0x00F, 10, 4, 2},  {0x012, 12, 4, 3},  {0x007, 6, 5, 1},   {0x009, 10, 5, 2},
    {0x012, 13, 5, 3},  {0x005, 6, 6, 1},   {0x01E, 12, 6, 2},  {0x014, 16, 6, 3},
    {0x004, 6, 7, 1},   {0x015, 12, 7, 2},  {0x007, 7, 8, 1},   {0x011, 12, 8, 2},
    {0x005, 7, 9, 1},   {0x011, 13, 9, 2},  {0x027, 8, 10, 1},  {0x010, 13, 10, 2},
    {0x023, 8, 11, 1},  {0x01A, 16, 11, 2}, {0x022, 8, 12, 1},  {0x019, 16, 12, 2},
    {0x020, 8, 13, 1},  {0x018, 16, 13, 2}, {0x00E, 10, 14, 1}, {0x017, 16, 14, 2},
    {0x00D, 10, 15, 1}, {0x016, 16, 15, 2}, {0x008, 10, 16, 1}, {0x015, 16, 16, 2},
    {0x01F, 12, 17, 1}, {0x01A, 12, 18, 1}, {0x019, 12, 19, 1}, {0x017, 12, 20, 1},
    {0x016, 12, 21, 1}, {0x01F, 13, 22, 1}, {0x01E, 13, 23, 1}, {0x01D, 13, 24, 1},
    {0x01C, 13, 25, 1}, {0x01B, 13, 26, 1}, {0x01F, 16, 27, 1}, {0x01E, 16, 28, 1},
    {0x01D, 16, 29, 1}, {0x01C, 16, 30, 1}, {0x01B, 16, 31, 1},
};
// Table B.15 where it differs from table B.14.
const RunLevel kB15Changes[] = {
    {0x002, 2, 0, 1},  {0x006, 3, 0, 2},  {0x007, 4, 0, 3},  {0x01C, 5, 0, 4},   {0x01D, 5, 0, 5},
    {0x005, 6, 0, 6},  {0x004, 6, 0, 7},  {0x07B, 7, 0, 8},  {0x07C, 7, 0, 9},   {0x023, 8, 0, 10},
    {0x022, 8, 0, 11}, {0x0FA, 8, 0, 12}, {0x0FB, 8, 0, 13}, {0x0FE, 8, 0, 14},  {0x0FF, 8, 0, 15},
    {0x002, 3, 1, 1},  {0x006, 5, 1, 2},  {0x079, 7, 1, 3},  {0x027, 8, 1, 4},   {0x020, 8, 1, 5},
    {0x005, 5, 2, 1},  {0x007, 7, 2, 2},  {0x0FC, 8, 2, 3},  {0x00C, 10, 2, 4},  {0x026, 8, 3, 2},
    {0x006, 6, 4, 1},  {0x0FD, 8, 4, 2},  {0x004, 9, 5, 2},  {0x006, 7, 6, 1},   {0x004, 7, 7, 1},
    {0x005, 7, 8, 1},  {0x078, 7, 9, 1},  {0x07A, 7, 10, 1}, {0x021, 8, 11, 1},  {0x025, 8, 12, 1},
    {0x024, 8, 13, 1}, {0x005, 9, 14, 1}, {0x007, 9, 15, 1}, {0x00D, 10, 16, 1},
};

// Windows of `width` bits that begin with the code: followed by zeros, ones and a pattern.
template <class Check>
void ForWindows(uint32_t bits, int length, int width, Check check) {
  // The width must be at least the code's length. With bits 3, length 3 and width 11, eight bits
  // are free and the windows are 0x300, 0x3FF, 0x355 and 0x3AA. When the code fills the window,
  // the tail is 0 and the same window is checked four times.
  const int free = width - length;
  const uint32_t tail = (1u << free) - 1;
  for (uint32_t rest : {0u, tail, 0x5555u & tail, 0xAAAAu & tail}) check((bits << free) | rest);
}

// Every index whose entry claims a code must begin with one of `codes`.
void ExpectOnlyCodes(const std::set<std::pair<uint32_t, int>>& codes, int width, int length,
                     uint32_t index, const std::string& table) {
  // Length 0 marks an entry that decodes nothing, so it claims no code.
  if (length == 0) return;
  // Index 768 of an 11-bit table with length 3 gives 768 >> 8 = 3, so the pair {3, 3} must be in
  // the set. The length is part of the key because the same number at another length is another
  // code.
  EXPECT_TRUE(codes.count({index >> (width - length), length}))
      << table << ": index " << index << " decodes a code of " << length << " bits";
}

// Checked in both directions: windows built from each code must give its value and length, then a
// sweep over the whole table must find no entry that claims a code outside the set.
TEST(VlcTablesTest, AddressIncrementsDecodeTheirCodes) {
  const VlcTables& t = DecoderTables();
  // The set starts with 11-bit codes that are not among the 33 increments, so that the sweep
  // accepts entries for them; 8 and 15 are the escape and the stuffing checked below.
  std::set<std::pair<uint32_t, int>> codes{{8, 11}, {15, 11}, {23, 11}};
  for (int increment = 1; increment <= 33; ++increment) {
    const Code c = kB1[increment - 1];
    codes.insert({c.bits, c.length});
    ForWindows(c.bits, c.length, 11, [&](uint32_t i) {
      EXPECT_EQ(t.addressIncrement[i].value, increment) << "index " << i;
      EXPECT_EQ(t.addressIncrement[i].length, c.length) << "index " << i;
    });
  }
  // The code for an increment of 33, at index 24, gives the same value, so the value alone does
  // not tell an escape from a real increment.
  EXPECT_EQ(t.addressIncrement[8].value, 33);  // macroblock_escape
  EXPECT_EQ(t.addressIncrement[15].value, 0);  // macroblock_stuffing
  EXPECT_EQ(t.addressIncrement[15].length, 11);
  // Indices 1024 and 2047 are the two ends of the upper half of the table, all of which belongs to
  // the one-bit code.
  EXPECT_EQ(t.addressIncrement[1024].value, 1);  // first bit 1
  EXPECT_EQ(t.addressIncrement[2047].length, 1);
  for (uint32_t i = 0; i < 2048; ++i)
    ExpectOnlyCodes(codes, 11, t.addressIncrement[i].length, i, "B.1");
  EXPECT_EQ(t.addressIncrement[0].length, 0);
}

TEST(VlcTablesTest, CodedBlockPatternsDecodeTheirCodes) {
  const VlcTables& t = DecoderTables();
  std::set<std::pair<uint32_t, int>> codes;
  for (int pattern = 0; pattern < 64; ++pattern) {
    const Code c = kB9[pattern];
    codes.insert({c.bits, c.length});
    // The longest pattern codes have 9 bits, hence windows of 9 bits and a table of 512 entries.
    ForWindows(c.bits, c.length, 9, [&](uint32_t i) {
      EXPECT_EQ(t.codedBlockPattern[i].value, pattern) << "index " << i;
      EXPECT_EQ(t.codedBlockPattern[i].length, c.length) << "index " << i;
    });
  }
  for (uint32_t i = 0; i < 512; ++i)
    ExpectOnlyCodes(codes, 9, t.codedBlockPattern[i].length, i, "B.9");
  EXPECT_EQ(t.codedBlockPattern[1].value, 0);  // 0000 0000 1
  EXPECT_EQ(t.codedBlockPattern[1].length, 9);
  // Pattern 0 has a code of its own, so 0 cannot stand for a missing one; the entry without a code
  // holds 255, outside the patterns 0 to 63.
  EXPECT_EQ(t.codedBlockPattern[0].value, 255);
  EXPECT_EQ(t.codedBlockPattern[0].length, 0);
}

TEST(VlcTablesTest, MotionCodesDecodeWithTheirSign) {
  const VlcTables& t = DecoderTables();
  // Motion code 0 is the single bit 1 with no sign after it, so it enters the set as it is, while
  // the others enter once for each sign.
  std::set<std::pair<uint32_t, int>> codes{{kB10[0].bits, 1}};
  ForWindows(1, 1, 11, [&](uint32_t i) { EXPECT_EQ(t.motionCode[i].value, 0); });
  for (int m = 1; m <= 16; ++m) {
    for (uint32_t sign : {0u, 1u}) {
      // The table resolves the sign together with the code. For 16 the ten bits 0x00C and a sign
      // of 1 make 25, which is the index checked for -16 below.
      const uint32_t bits = (kB10[m].bits << 1) | sign;
      const int length = kB10[m].length + 1;
      codes.insert({bits, length});
      ForWindows(bits, length, 11, [&](uint32_t i) {
        EXPECT_EQ(t.motionCode[i].value, sign ? -m : m) << "index " << i;
        EXPECT_EQ(t.motionCode[i].length, length) << "index " << i;
      });
    }
  }
  for (uint32_t i = 0; i < 2048; ++i) ExpectOnlyCodes(codes, 11, t.motionCode[i].length, i, "B.10");
  EXPECT_EQ(t.motionCode[0b00000011001].value, -16);
  EXPECT_EQ(t.motionCode[0b00000011001].length, 11);
  // The lowest index that begins with a code is 24, motion code 16 with a positive sign, so 23 is
  // the last one below all codes.
  EXPECT_EQ(t.motionCode[23].length, 0);
}

TEST(VlcTablesTest, MacroblockTypesGiveTheirRows) {
  const VlcTables& t = DecoderTables();
  const struct {
    const VlcEntry* table;
    int width;
    // The position in this list is the value expected from the table, so the order matters: the
    // third code of the B list, 010, must give 2.
    std::vector<Code> rows;
    // One past the last row (2, 7 and 11), so that it cannot be taken for a real row.
    int invalid;
  } cases[] = {
      {t.macroblockTypeI, 2, {{1, 1}, {1, 2}}, 2},
      {t.macroblockTypeP, 6, {{1, 1}, {1, 2}, {1, 3}, {3, 5}, {2, 5}, {1, 5}, {1, 6}}, 7},
      {t.macroblockTypeB,
       6,
       {{2, 2}, {3, 2}, {2, 3}, {3, 3}, {2, 4}, {3, 4}, {3, 5}, {2, 5}, {3, 6}, {2, 6}, {1, 6}},
       11},
  };
  for (const auto& c : cases) {
    for (size_t row = 0; row < c.rows.size(); ++row) {
      ForWindows(c.rows[row].bits, c.rows[row].length, c.width, [&](uint32_t i) {
        EXPECT_EQ(c.table[i].value, static_cast<int>(row)) << "index " << i;
        EXPECT_EQ(c.table[i].length, c.rows[row].length) << "index " << i;
      });
    }
    // An index of all zeros begins with no macroblock type code in any of the three tables.
    EXPECT_EQ(c.table[0].value, c.invalid);
    EXPECT_EQ(c.table[0].length, 0);
  }
}

// The differential and the bits a 21-bit window's DC code takes, through both levels.
std::pair<int, int> DecodeDc(const CoefficientEntry (*levels)[256], uint32_t window) {
  // The first level takes the top 8 of the 21 bits. An entry that is not an escape holds the
  // finished differential, and its length counts the code and the differential bits together.
  CoefficientEntry e = levels[0][window >> 13];
  if (e.value != kDcEscape) return {e.value, e.length};
  // This index drops the first three bits and reaches to the eleventh. Nothing is lost: codes that
  // pass 8 bits with their differential start with 111, since they begin at size 5 with 1110 for
  // luma and 11110 for chroma.
  e = levels[1][(window >> 10) & 255];
  if (e.value != kDcEscape) return {e.value, e.length};
  // After a second escape the entry holds only the size, in its run field, and the length of the
  // size code alone; the differential has still to be taken from the window.
  const int size = e.run;
  const uint32_t d = (window >> (21 - e.length - size)) & ((1u << size) - 1);
  // A differential whose top bit is clear is negative. With size 3, the bits 100 give 4, while 011
  // gives 3 - 8 + 1 = -4 and 000 gives -7. The size must be at least 1 here, or the shift by size
  // - 1 would be undefined.
  const int v =
      d >= (1u << (size - 1)) ? static_cast<int>(d) : static_cast<int>(d) - (1 << size) + 1;
  return {v, e.length + size};
}

TEST(VlcTablesTest, DcSizesAndDifferentialsDecodeThroughBothLevels) {
  const VlcTables& t = DecoderTables();
  // The pairs decay both arrays to pointers, so the luma and chroma pairs have one type and the
  // levels have the form DecodeDc takes.
  for (const auto& table : {std::pair{kB12, t.dcLuma}, std::pair{kB13, t.dcChroma}}) {
    // Plain names: clang 14 cannot capture a structured binding in a lambda.
    const auto codes = table.first;
    const auto levels = table.second;
    for (int size = 0; size < 12; ++size) {
      const Code c = codes[size];
      // Size 0 still makes one pass, with d = 0, for the code that no differential bits follow.
      // Size 11 makes 2048 passes.
      for (uint32_t d = 0; d < (1u << size); ++d) {
        // The case of size 0 comes first because the other branch would shift by -1.
        const int expected =
            size == 0 ? 0
                      : (d >= (1u << (size - 1)) ? static_cast<int>(d)
                                                 : static_cast<int>(d) - (1 << size) + 1);
        ForWindows((c.bits << size) | d, c.length + size, 21, [&](uint32_t w) {
          EXPECT_EQ(DecodeDc(levels, w), std::make_pair(expected, c.length + size))
              << "size " << size << " differential bits " << d;
        });
      }
    }
  }
  // 1111 1111 1 (luma size 11) needs both levels and then 11 differential bits.
  const uint32_t w = (0x1FFu << 12) | (1024u << 1);
  // The first eight bits are all ones, which the nine-bit codes of sizes 10 and 11 share, so the
  // first level cannot settle the size.
  EXPECT_EQ(t.dcLuma[0][w >> 13].value, kDcEscape);
  // The index here is 254: six ones left of the size code, then the first two differential bits, 1
  // and 0.
  EXPECT_EQ(t.dcLuma[1][(w >> 10) & 255].run, 11);
  // The differential 1024 has its top bit set and stands for itself; the length is 9 + 11 = 20,
  // which leaves one bit of the window unused.
  EXPECT_EQ(DecodeDc(t.dcLuma, w), std::make_pair(1024, 20));
}

using Lookup = const CoefficientEntry& (*)(const CoefficientTables&, uint32_t);

std::vector<RunLevel> B14Codes() { return {std::begin(kB14), std::end(kB14)}; }

// Starts from the B.14 list and replaces the codes that differ, so a pair not named in kB15Changes
// keeps its B.14 code.
std::vector<RunLevel> B15Codes() {
  std::vector<RunLevel> codes = B14Codes();
  for (const RunLevel& change : kB15Changes) {
    for (RunLevel& code : codes) {
      // Run and level are the key and the whole entry is replaced: for run 0, level 1 the code 11
      // becomes 10. A change whose pair is not in kB14 would be dropped without notice.
      if (code.run == change.run && code.level == change.level) code = change;
    }
  }
  return codes;
}

struct RunLevelCase {
  // Also the suffix of the generated test's name, where GoogleTest takes only letters, digits and
  // underscores.
  const char* name;
  std::vector<RunLevel> (*codes)();
  // Chooses which stored form of the level the test expects, doubled or doubled plus one.
  bool intra;
  // Differs between the tables: 10 in B.14 and 0110 in B.15, where 10 is run 0, level 1.
  Code endOfBlock;
  // A function and not a pointer, so that a case can be written down without touching the tables.
  const CoefficientTables* (*table)();
  // Takes a window of 17 bits, right-aligned: the longest code, 16 bits, and its sign.
  Lookup lookup;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const RunLevelCase& c, std::ostream* os) { *os << c.name; }

class RunLevelTablesTest : public testing::TestWithParam<RunLevelCase> {};

TEST_P(RunLevelTablesTest, EveryCodeDecodesToItsStoredLevel) {
  const RunLevelCase& c = GetParam();
  const CoefficientTables& t = *c.table();
  // The set starts with the two codes that carry no run and level: the end of block and the
  // escape, 000001.
  std::set<std::pair<uint32_t, int>> codes{{c.endOfBlock.bits, c.endOfBlock.length}, {1, 6}};
  for (const RunLevel& code : c.codes()) {
    for (uint32_t sign : {0u, 1u}) {
      const uint32_t bits = (code.bits << 1) | sign;
      const int length = code.length + 1;
      // The table holds the level already prepared for inverse quantisation: level 3 is stored as
      // 6 for intra blocks and as 7 for non-intra ones, negated when the sign bit is 1.
      const int stored = c.intra ? 2 * code.level : 2 * code.level + 1;
      codes.insert({bits, length});
      ForWindows(bits, length, 17, [&](uint32_t w) {
        const CoefficientEntry& e = c.lookup(t, w);
        EXPECT_EQ(e.value, sign ? -stored : stored)
            << "run " << code.run << " level " << code.level;
        EXPECT_EQ(e.run, code.run) << "level " << code.level;
        EXPECT_EQ(e.length, length) << "run " << code.run << " level " << code.level;
        // The bias depends on the sign alone, not on the level or the kind of block.
        EXPECT_EQ(e.bias, sign ? kTowardZeroBias : 0) << "run " << code.run;
      });
    }
  }
  ForWindows(c.endOfBlock.bits, c.endOfBlock.length, 17, [&](uint32_t w) {
    // The run field holds a marker here in place of a run, so a reader has to test for it before
    // using the run as a count.
    EXPECT_EQ(c.lookup(t, w).run, kEndOfBlockRun);
    EXPECT_EQ(c.lookup(t, w).length, c.endOfBlock.length);
  });
  // Length 6 covers the escape code only; the run and level that follow it in the stream are not
  // part of the entry.
  ForWindows(1, 6, 17, [&](uint32_t w) {
    EXPECT_EQ(c.lookup(t, w).run, kEscapeRun);
    EXPECT_EQ(c.lookup(t, w).length, 6);
  });
  // The windows that begin with no code are exactly the invalid ones.
  int valid = 0, invalid = 0;
  // A code of n bits begins 2 to the power 17 - n windows, 32768 for a two-bit end of block. No
  // code begins another, so the sum counts no window twice.
  for (const auto& [bits, length] : codes) valid += 1 << (17 - length);
  for (uint32_t w = 0; w < (1u << 17); ++w) {
    const CoefficientEntry& e = c.lookup(t, w);
    ExpectOnlyCodes(codes, 17, e.length, w, c.name);
    // A window without a code must carry the invalid marker as its value as well as length 0.
    if (e.length == 0) {
      EXPECT_EQ(e.value, kInvalidCoefficient);
      ++invalid;
    }
  }
  // Fewer invalid windows would mean that a window beginning with no code decodes; more would mean
  // that a window of a real code was left empty, even one that the four tails of ForWindows do not
  // reach.
  EXPECT_EQ(invalid, (1 << 17) - valid);
}

// The block loop takes a code's length from the copy and the rest from the entry: any
// disagreement would desynchronise the reader.
TEST_P(RunLevelTablesTest, LengthCopyMatchesTheFirstPartition) {
  const CoefficientTables& t = *GetParam().table();
  for (int head = 0; head < 512; ++head)
    EXPECT_EQ(t.firstLength[head], t.first[head].length) << head;
}

const CoefficientTables* B14Intra() { return &DecoderTables().b14Intra; }
const CoefficientTables* B14NonIntra() { return &DecoderTables().b14NonIntra; }
const CoefficientTables* B15Intra() { return &DecoderTables().b15Intra; }

// The B.14 codes run twice, because the intra and non-intra tables store different levels for the
// same bits. B.15 has only an intra case, as MPEG-2 uses that table for intra blocks alone.
INSTANTIATE_TEST_SUITE_P(
    AnnexB, RunLevelTablesTest,
    testing::Values(RunLevelCase{"B14_intra", B14Codes, true, {2, 2}, B14Intra, RunLevelEntry},
                    RunLevelCase{
                        "B14_non_intra", B14Codes, false, {2, 2}, B14NonIntra, RunLevelEntry},
                    RunLevelCase{"B15_intra", B15Codes, true, {6, 4}, B15Intra, RunLevelEntry}),
    [](const testing::TestParamInfo<RunLevelCase>& info) { return std::string(info.param.name); });

TEST(VlcTablesTest, FirstNonIntraCoefficientReadsOneAsLevelOne) {
  const VlcTables& t = DecoderTables();
  // The index is the next four bits. In 1000 the code is 1 and the sign 0: run 0, level 1, stored
  // as 2 * 1 + 1 = 3, with a length of 2. In 0111 the code 011 and the sign 1 give run 1 and -3,
  // with a length of 4.
  const struct {
    uint32_t index;
    int value, run, length;
  } cases[] = {{0b1000, 3, 0, 2}, {0b1100, -3, 0, 2}, {0b0110, 3, 1, 4}, {0b0111, -3, 1, 4}};
  for (const auto& c : cases) {
    const CoefficientEntry& e = t.firstCoefficient[c.index];
    EXPECT_EQ(e.value, c.value) << c.index;
    EXPECT_EQ(e.run, c.run) << c.index;
    EXPECT_EQ(e.length, c.length) << c.index;
    EXPECT_EQ(e.bias, c.value < 0 ? kTowardZeroBias : 0) << c.index;
  }
  // Length 0 means here that four bits do not settle the coefficient, not that the code is
  // invalid: 0100 is run 0, level 2, whose sign is the fifth bit.
  for (uint32_t index = 0; index < 6; ++index) EXPECT_EQ(t.firstCoefficient[index].length, 0);
  // The same bits 10 end an intra block of table zero.
  EXPECT_EQ(RunLevelEntry(t.b14Intra, 0b10u << 15).run, kEndOfBlockRun);
}

// The codes that kB15Changes replaces have at most 13 bits in table B.14, so those of 14 to 16
// bits are common to both tables.
TEST(VlcTablesTest, LongestCodesAreTheSameInBothIntraTables) {
  const VlcTables& t = DecoderTables();
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(t.b15Intra.ownLongest[i].value, t.b14Intra.ownLongest[i].value) << i;
    EXPECT_EQ(t.b15Intra.ownLongest[i].length, t.b14Intra.ownLongest[i].length) << i;
  }
}

}  // namespace
}  // namespace kalem
