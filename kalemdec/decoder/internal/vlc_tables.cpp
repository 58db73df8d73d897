/*
 * Expands the printed code words of Annex B into direct-lookup tables, once, while the program's
 * static objects are initialised. Code words start as strings or as runs of descending numbers,
 * become right-aligned bits with a length, and are then written to every slot whose index begins
 * with them. Each table is first filled with invalid entries, so an index that no code claims
 * keeps length 0 and the slice decoder can refuse it. The DC and run/level tables go further and
 * store the differential or the signed level with the code, so that one lookup can yield both.
 * Order matters for the run/level tables: their partition pointers are set before they are filled.
 */
#include "kalemdec/decoder/internal/vlc_tables.h"

#include <initializer_list>
#include <iterator>
#include <vector>

namespace kalem {
namespace {

// A code word right-aligned in `bits`. The length is kept apart because leading zeros are part of
// the code: "01" and "001" both have bits 1.
struct Code {
  uint32_t bits = 0;
  int length = 0;
};

// "0000 0011 001" as Annex B prints it.
Code Parse(const char* text) {
  Code c;
  for (; *text != '\0'; ++text) {
    // Spaces only group the digits and add nothing to the length: "0000 0011 001" gives bits 25,
    // length 11.
    if (*text == ' ') continue;
    c.bits = (c.bits << 1) | (*text == '1' ? 1u : 0u);
    ++c.length;
  }
  return c;
}

// Puts `length` more bits after the code, as for a sign or a differential. `bits` must fit in
// `length` bits, or it would spill into the code itself.
Code Append(Code c, uint32_t bits, int length) {
  return {(c.bits << length) | bits, c.length + length};
}

// Every index of a `width`-bit table that begins with the code.
template <class Entry, class Set>
void FillPrefix(Code code, int width, Set set) {
  // The code may not be longer than the index, or the shift count turns negative. "01" in a 6-bit
  // table leaves 4 free bits and so takes indexes 16 to 31.
  const int free = width - code.length;
  for (uint32_t i = code.bits << free; i < (code.bits + 1) << free; ++i) set(i);
}

// The stored length is the code's own, not the table's width, so the reader skips just the code
// after peeking the full width.
void FillShort(VlcEntry* table, int width, Code code, int32_t value) {
  const VlcEntry entry{static_cast<int16_t>(value), static_cast<int16_t>(code.length)};
  FillPrefix<VlcEntry>(code, width, [&](uint32_t i) { table[i] = entry; });
}

// Codes of one group: `count` values from `first`, each code one below the previous.
struct CodeRun {
  int first, count, length;
  // The code of `first`, right-aligned. The run {8, 2, 7, 7} gives value 8 the code 0000 111 and
  // value 9 the code 0000 110.
  uint32_t firstCode;
};

// Table B.1.
void BuildAddressIncrementTable(VlcEntry* t) {
  static const CodeRun runs[] = {{1, 1, 1, 1}, {2, 2, 3, 3},   {4, 2, 4, 3},    {6, 2, 5, 3},
                                 {8, 2, 7, 7}, {10, 6, 8, 11}, {16, 6, 10, 23}, {22, 12, 11, 35}};
  // Length 0 is what makes the macroblock loop give up the slice, so indexes outside the runs must
  // hold it.
  for (int i = 0; i < 2048; ++i) t[i] = {0, 0};
  for (const CodeRun& r : runs) {
    for (int k = 0; k < r.count; ++k) FillShort(t, 11, {r.firstCode - k, r.length}, r.first + k);
  }
  // These three codes use all 11 bits, so each takes one slot, below the lowest index of the runs
  // (35 - 11 = 24). The macroblock loop recognises them by index and takes just the length from
  // the entry, so the indexes must agree with its constants.
  t[8] = {33, 11};   // macroblock_escape
  t[15] = {0, 11};   // MPEG-1 macroblock_stuffing
  t[23] = {33, 11};  // read as an escape as well
}

// Table B.10, the sign bit (1: negative) part of the code.
void BuildMotionCodeTable(VlcEntry* t) {
  static const CodeRun runs[] = {{1, 1, 2, 1}, {2, 1, 3, 1},  {3, 1, 4, 1},   {4, 1, 6, 3},
                                 {5, 3, 7, 5}, {8, 3, 9, 11}, {11, 6, 10, 17}};
  for (int i = 0; i < 2048; ++i) t[i] = {0, 0};
  // Zero is the single bit 1 and has no sign bit, so it stands outside the runs and takes the
  // upper half of the table.
  FillShort(t, 11, {1, 1}, 0);
  for (const CodeRun& r : runs) {
    for (int k = 0; k < r.count; ++k) {
      const Code code{r.firstCode - k, r.length};
      // The sign makes the longest code 11 bits, the full index. Value 5 is 0000 101: with a 0 it
      // fills indexes 80 to 87 as +5, with a 1 indexes 88 to 95 as -5.
      FillShort(t, 11, Append(code, 0, 1), r.first + k);
      FillShort(t, 11, Append(code, 1, 1), -(r.first + k));
    }
  }
}

// Table B.9, by pattern.
const char* const kCodedBlockPatternCodes[64] = {
    "0000 0000 1", "0101 1",      "0100 1",    "0011 01",     "1101",      "0010 111",
    "0010 011",    "0001 1111",   "1100",      "0010 110",    "0010 010",  "0001 1110",
    "1001 1",      "0001 1011",   "0001 0111", "0001 0011",   "1011",      "0010 101",
    "0010 001",    "0001 1101",   "1000 1",    "0001 1001",   "0001 0101", "0001 0001",
    "0011 11",     "0000 1111",   "0000 1101", "0000 0001 1", "0111 1",    "0000 1011",
    "0000 0111",   "0000 0011 1", "1010",      "0010 100",    "0010 000",  "0001 1100",
    "0011 10",     "0000 1110",   "0000 1100", "0000 0001 0", "1000 0",    "0001 1000",
    "0001 0100",   "0001 0000",   "0111 0",    "0000 1010",   "0000 0110", "0000 0011 0",
    "1001 0",      "0001 1010",   "0001 0110", "0001 0010",   "0110 1",    "0000 1001",
    "0000 0101",   "0000 0010 1", "0110 0",    "0000 1000",   "0000 0100", "0000 0010 0",
    "111",         "0101 0",      "0100 0",    "0011 00",
};

void BuildCodedBlockPatternTable(VlcEntry* t) {
  // Pattern 0 has a code of its own, so the value cannot mark an invalid index by being 0; the
  // reader tests the length.
  for (int i = 0; i < 512; ++i) t[i] = {255, 0};
  for (int pattern = 0; pattern < 64; ++pattern) {
    // The position in the string array is the pattern itself, so the strings must not be
    // reordered.
    FillShort(t, 9, Parse(kCodedBlockPatternCodes[pattern]), pattern);
  }
}

// Tables B.2, B.3 and B.4: each code gives the row number of its table.
void BuildMacroblockTypeTables(VlcTables* t) {
  // The order must match the flag rows of the slice decoder, which are indexed by the stored
  // number: "001" is row 2 there, forward motion without a pattern.
  static const char* const p[] = {"1", "01", "001", "0001 1", "0001 0", "0000 1", "0000 01"};
  static const char* const b[] = {"10",     "11",     "010",     "011",     "0010",   "0011",
                                  "0001 1", "0001 0", "0000 11", "0000 10", "0000 01"};
  // The invalid value equals the number of rows, so the reader's range check fails on it as well
  // as its length check.
  for (VlcEntry& e : t->macroblockTypeI) e = {2, 0};
  for (VlcEntry& e : t->macroblockTypeP) e = {7, 0};
  for (VlcEntry& e : t->macroblockTypeB) e = {11, 0};
  FillShort(t->macroblockTypeI, 2, Parse("1"), 0);
  FillShort(t->macroblockTypeI, 2, Parse("01"), 1);
  for (int row = 0; row < 7; ++row) FillShort(t->macroblockTypeP, 6, Parse(p[row]), row);
  for (int row = 0; row < 11; ++row) FillShort(t->macroblockTypeB, 6, Parse(b[row]), row);
}

// The signed differential of `size` bits d.
int32_t Differential(uint32_t d, int size) {
  // Size 0 has no differential bits, and the shift by size - 1 below would be undefined for it.
  if (size == 0) return 0;
  const int32_t v = static_cast<int32_t>(d);
  // A leading 1 means a positive value as it stands; a leading 0 counts up from the most negative.
  // With size 3, d = 5 stays 5, while d = 2 gives 2 - 8 + 1 = -5.
  return v >= (1 << (size - 1)) ? v : v - (1 << size) + 1;
}

// Unlike FillShort, takes the finished entry, whose length may differ from that of the code used
// for filling: in the second DC level the index lacks the leading 111 but the entry's length
// counts it.
void FillLong(CoefficientEntry* table, int width, Code code, CoefficientEntry e) {
  FillPrefix<CoefficientEntry>(code, width, [&](uint32_t i) { table[i] = e; });
}

// dct_dc_size codes 0..11 of Table B.12 or B.13 into a first and a second level.
void BuildDcTables(const char* const codes[12], CoefficientEntry levels[2][256]) {
  // A real differential can also be -1 (size 1, bit 0), so it is length 0 together with the value
  // that tells an invalid entry.
  const CoefficientEntry invalid{kInvalidCoefficient, 0, 0};
  for (int i = 0; i < 256; ++i) levels[0][i] = levels[1][i] = invalid;
  for (int size = 0; size < 12; ++size) {
    const Code code = Parse(codes[size]);
    const auto s = static_cast<int16_t>(size);
    // Code and differential fit the first index together, so one lookup gives the finished value.
    // Luma size 2 is "01": d = 2 makes 0110, value 2, length 4, in 16 slots.
    if (code.length + size <= 8) {
      for (uint32_t d = 0; d < (1u << size); ++d) {
        const Code folded = Append(code, d, size);
        FillLong(levels[0], 8, folded,
                 {Differential(d, size), s, static_cast<int8_t>(folded.length)});
      }
      continue;
    }
    // Longer codes begin with 111: the first level sends them on.
    const int head = code.length < 8 ? code.length : 8;
    // Codes of more than 8 bits share the head 1111 1111 and write the same entry there, so the
    // order of the sizes does not matter.
    FillLong(levels[0], 8, {code.bits >> (code.length - head), head}, {kDcEscape, 0, 0});
    // Drops the leading 111, which the second index leaves out: "1110" becomes "0" of length 1.
    const Code rest{code.bits & ((1u << (code.length - 3)) - 1), code.length - 3};
    if (rest.length + size <= 8) {
      for (uint32_t d = 0; d < (1u << size); ++d) {
        // The length counts from the start of the whole code, 111 included: luma size 5 is found
        // by 1 + 5 bits here but consumes 4 + 5 = 9.
        FillLong(levels[1], 8, Append(rest, d, size),
                 {Differential(d, size), s, static_cast<int8_t>(code.length + size)});
      }
    } else {
      // The differential does not fit the index, so `run` carries its size and the length covers
      // the code alone. The longest case, chroma size 11, takes 10 + 11 = 21 bits in all.
      FillLong(levels[1], 8, rest, {kDcEscape, s, static_cast<int8_t>(code.length)});
    }
  }
}

// A run of zeros and the magnitude of the level after it; both signs are made from one row when
// the table is built.
struct RunLevelCode {
  int run, level;
  const char* code;  // without the sign bit
};

// The longest codes have 16 bits, which with the sign just fill the 17-bit window. End of block
// and escape are not listed, since BuildRunLevelTable adds them.
const RunLevelCode kTableZero[] = {
    {0, 1, "11"},
    {0, 2, "0100"},
    {0, 3, "0010 1"},
    {0, 4, "0000 110"},
    {0, 5, "0010 0110"},
    {0, 6, "0010 0001"},
    {0, 7, "0000 0010 10"},
    {0, 8, "0000 0001 1101"},
    {0, 9, "0000 0001 1000"},
    {0, 10, "0000 0001 0011"},
    {0, 11, "0000 0001 0000"},
    {0, 12, "0000 0000 1101 0"},
    {0, 13, "0000 0000 1100 1"},
    {0, 14, "0000 0000 1100 0"},
    {0, 15, "0000 0000 1011 1"},
    {0, 16, "0000 0000 0111 11"},
    {0, 17, "0000 0000 0111 10"},
    {0, 18, "0000 0000 0111 01"},
    {0, 19, "0000 0000 0111 00"},
    {0, 20, "0000 0000 0110 11"},
    {0, 21, "0000 0000 0110 10"},
    {0, 22, "0000 0000 0110 01"},
    {0, 23, "0000 0000 0110 00"},
    {0, 24, "0000 0000 0101 11"},
    {0, 25, "0000 0000 0101 10"},
    {0, 26, "0000 0000 0101 01"},
    {0, 27, "0000 0000 0101 00"},
    {0, 28, "0000 0000 0100 11"},
    {0, 29, "0000 0000 0100 10"},
    {0, 30, "0000 0000 0100 01"},
    {0, 31, "0000 0000 0100 00"},
    {0, 32, "0000 0000 0011 000"},
    {0, 33, "0000 0000 0010 111"},
    {0, 34, "0000 0000 0010 110"},
    {0, 35, "0000 0000 0010 101"},
    {0, 36, "0000 0000 0010 100"},
    {0, 37, "0000 0000 0010 011"},
    {0, 38, "0000 0000 0010 010"},
    {0, 39, "0000 0000 0010 001"},
    {0, 40, "0000 0000 0010 000"},
    {1, 1, "011"},
    {1, 2, "0001 10"},
    {1, 3, "0010 0101"},
    {1, 4, "0000 0011 00"},
    {1, 5, "0000 0001 1011"},
    {1, 6, "0000 0000 1011 0"},
    {1, 7, "0000 0000 1010 1"},
    {1, 8, "0000 0000 0011 111"},
    {1, 9, "0000 0000 0011 110"},
    {1, 10, "0000 0000 0011 101"},
    {1, 11, "0000 0000 0011 100"},
    {1, 12, "0000 0000 0011 011"},
    {1, 13, "0000 0000 0011 010"},
    {1, 14, "0000 0000 0011 001"},
    {1, 15, "0000 0000 0001 0011"},
    {1, 16, "0000 0000 0001 0010"},
    {1, 17, "0000 0000 0001 0001"},
    {1, 18, "0000 0000 0001 0000"},
    {2, 1, "0101"},
    {2, 2, "0000 100"},
    {2, 3, "0000 0010 11"},
    {2, 4, "0000 0001 0100"},
    {2, 5, "0000 0000 1010 0"},
    {3, 1, "0011 1"},
    {3, 2, "0010 0100"},
    {3, 3, "0000 0001 1100"},
    {3, 4, "0000 0000 1001 1"},
    {4, 1, "0011 0"},
    {4, 2, "0000 0011 11"},
    {4, 3, "0000 0001 0010"},
    {5, 1, "0001 11"},
    {5, 2, "0000 0010 01"},
    {5, 3, "0000 0000 1001 0"},
    {6, 1, "0001 01"},
    {6, 2, "0000 0001 1110"},
    {6, 3, "0000 0000 0001 0100"},
    {7, 1, "0001 00"},
    {7, 2, "0000 0001 0101"},
    {8, 1, "0000 111"},
    {8, 2, "0000 0001 0001"},
    {9, 1, "0000 101"},
    {9, 2, "0000 0000 1000 1"},
    {10, 1, "0010 0111"},
    {10, 2, "0000 0000 1000 0"},
    {11, 1, "0010 0011"},
    {11, 2, "0000 0000 0001 1010"},
    {12, 1, "0010 0010"},
    {12, 2, "0000 0000 0001 1001"},
    {13, 1, "0010 0000"},
    {13, 2, "0000 0000 0001 1000"},
    {14, 1, "0000 0011 10"},
    {14, 2, "0000 0000 0001 0111"},
    {15, 1, "0000 0011 01"},
    {15, 2, "0000 0000 0001 0110"},
    {16, 1, "0000 0010 00"},
    {16, 2, "0000 0000 0001 0101"},
    {17, 1, "0000 0001 1111"},
    {18, 1, "0000 0001 1010"},
    {19, 1, "0000 0001 1001"},
    {20, 1, "0000 0001 0111"},
    {21, 1, "0000 0001 0110"},
    {22, 1, "0000 0000 1111 1"},
    {23, 1, "0000 0000 1111 0"},
    {24, 1, "0000 0000 1110 1"},
    {25, 1, "0000 0000 1110 0"},
    {26, 1, "0000 0000 1101 1"},
    {27, 1, "0000 0000 0001 1111"},
    {28, 1, "0000 0000 0001 1110"},
    {29, 1, "0000 0000 0001 1101"},
    {30, 1, "0000 0000 0001 1100"},
    {31, 1, "0000 0000 0001 1011"},
};
// Table B.15: the pairs whose codes differ from table B.14.
const RunLevelCode kTableOneChanges[] = {
    {0, 1, "10"},           {0, 2, "110"},          {0, 3, "0111"},          {0, 4, "1110 0"},
    {0, 5, "1110 1"},       {0, 6, "0001 01"},      {0, 7, "0001 00"},       {0, 8, "1111 011"},
    {0, 9, "1111 100"},     {0, 10, "0010 0011"},   {0, 11, "0010 0010"},    {0, 12, "1111 1010"},
    {0, 13, "1111 1011"},   {0, 14, "1111 1110"},   {0, 15, "1111 1111"},    {1, 1, "010"},
    {1, 2, "0011 0"},       {1, 3, "1111 001"},     {1, 4, "0010 0111"},     {1, 5, "0010 0000"},
    {2, 1, "0010 1"},       {2, 2, "0000 111"},     {2, 3, "1111 1100"},     {2, 4, "0000 0011 00"},
    {3, 2, "0010 0110"},    {4, 1, "0001 10"},      {4, 2, "1111 1101"},     {5, 2, "0000 0010 0"},
    {6, 1, "0000 110"},     {7, 1, "0000 100"},     {8, 1, "0000 101"},      {9, 1, "1111 000"},
    {10, 1, "1111 010"},    {11, 1, "0010 0001"},   {12, 1, "0010 0101"},    {13, 1, "0010 0100"},
    {14, 1, "0000 0010 1"}, {15, 1, "0000 0011 1"}, {16, 1, "0000 0011 01"},
};

// Every 17-bit window that begins with the code, one window a slot: a slot of the first
// partition serves 256 windows, of the second 8. Filling each window took 4M instructions at
// every start.
void FillWindows(CoefficientTables* t, Code code, CoefficientEntry e) {
  const int free = 17 - code.length;
  const uint32_t end = (code.bits + 1) << free;
  // The step follows the partition that w lies in, so each slot is written once. "11" with sign 0
  // covers windows 98304 to 114687, which at 256 a step are the 64 slots 384 to 447 of `first`.
  for (uint32_t w = code.bits << free; w < end; w += w >= 0x800 ? 256 : w >= 0x100 ? 8 : 1)
    RunLevelSlot(*t, w) = e;
}

void BuildRunLevelTable(CoefficientTables* t, const std::vector<RunLevelCode>& codes, bool intra,
                        const char* endOfBlock) {
  const CoefficientEntry invalid{kInvalidCoefficient, kInvalidRun, 0};
  for (CoefficientEntry& e : t->first) e = invalid;
  for (CoefficientEntry& e : t->twelve) e = invalid;
  for (CoefficientEntry& e : t->ownLongest) e = invalid;
  for (const RunLevelCode& pair : codes) {
    const Code code = Parse(pair.code);
    // Level 3 is stored as 6 for intra blocks and 7 for non-intra ones, with the sign applied
    // below.
    const int stored = intra ? 2 * pair.level : 2 * pair.level + 1;
    const auto run = static_cast<int16_t>(pair.run);
    const auto length = static_cast<int8_t>(code.length + 1);
    FillWindows(t, Append(code, 0, 1), {stored, run, length, 0});
    FillWindows(t, Append(code, 1, 1), {-stored, run, length, kTowardZeroBias});
  }
  const Code eob = Parse(endOfBlock);
  // End of block has no sign bit, so its length is the code's own: 2 or 4 bits.
  FillWindows(t, eob, {0, kEndOfBlockRun, static_cast<int8_t>(eob.length)});
  FillWindows(t, Parse("0000 01"), {0, kEscapeRun, 6});
  // Windows below 0x800 go to the longer partitions in RunLevelSlot, so the filling above leaves
  // these eight slots invalid. They are marked here for a reader that indexes `first` directly.
  for (int head = 0; head < 8; ++head) t->first[head] = {kInvalidCoefficient, kLongerCodeRun, 0};
  // Copied last, once `first` is final; a later change to `first` would leave the two lengths at
  // odds.
  for (int i = 0; i < 512; ++i) t->firstLength[i] = static_cast<uint8_t>(t->first[i].length);
}

void BuildCoefficientTables(VlcTables* t) {
  // The position is the size, so the order of the strings carries meaning, here and for chroma.
  static const char* const luma[12] = {"100",      "00",        "01",          "101",
                                       "110",      "1110",      "1111 0",      "1111 10",
                                       "1111 110", "1111 1110", "1111 1111 0", "1111 1111 1"};
  static const char* const chroma[12] = {
      "00",      "01",       "10",        "110",         "1110",         "1111 0",
      "1111 10", "1111 110", "1111 1110", "1111 1111 0", "1111 1111 10", "1111 1111 11"};
  BuildDcTables(luma, t->dcLuma);
  BuildDcTables(chroma, t->dcChroma);
  const std::vector<RunLevelCode> zero(std::begin(kTableZero), std::end(kTableZero));
  std::vector<RunLevelCode> one = zero;
  for (const RunLevelCode& change : kTableOneChanges) {
    for (RunLevelCode& code : one) {
      // Pairs without a change keep their code from table zero. Run and level together are the
      // key, so a pair that matches no row would be dropped without notice.
      if (code.run == change.run && code.level == change.level) code.code = change.code;
    }
  }
  // The filling writes through `longest`, so it must point somewhere first. Each table starts with
  // its own slots, and table one is redirected only after it is built; otherwise its filling would
  // write into table zero's.
  for (CoefficientTables* c : {&t->b14Intra, &t->b14NonIntra, &t->b15Intra})
    c->longest = c->ownLongest;
  BuildRunLevelTable(&t->b14Intra, zero, true, "10");
  BuildRunLevelTable(&t->b14NonIntra, zero, false, "10");
  // Table one gives "10" to run 0, level 1, which is why its end of block is a different code.
  BuildRunLevelTable(&t->b15Intra, one, true, "0110");
  // The codes of 15 to 17 bits are the same in both intra tables: table one reads table
  // zero's, as the lookup scheme has it.
  t->b15Intra.longest = t->b14Intra.ownLongest;
  for (CoefficientEntry& e : t->firstCoefficient) e = {kInvalidCoefficient, 0, 0};
  // The value 3 is level 1 in non-intra form, 2 * 1 + 1, and the lengths include the sign. This
  // needs a table of its own because "10" means end of block in the general one. Indexes 0 to 5
  // stay invalid here.
  FillLong(t->firstCoefficient, 4, Parse("10"), {3, 0, 2});
  FillLong(t->firstCoefficient, 4, Parse("11"), {-3, 0, 2, kTowardZeroBias});
  FillLong(t->firstCoefficient, 4, Parse("0110"), {3, 1, 4});
  FillLong(t->firstCoefficient, 4, Parse("0111"), {-3, 1, 4, kTowardZeroBias});
}

VlcTables* Build() {
  // Static storage keeps the returned address valid for the whole process. The `longest` pointers
  // point into this same object, so a copy of it would still refer to the original's slots.
  static VlcTables tables;
  BuildAddressIncrementTable(tables.addressIncrement);
  BuildMotionCodeTable(tables.motionCode);
  BuildCodedBlockPatternTable(tables.codedBlockPattern);
  BuildMacroblockTypeTables(&tables);
  BuildCoefficientTables(&tables);
  return &tables;
}

}  // namespace

// Set by a call during static initialisation, so it is null until that has run: an initialiser in
// another source file must not rely on it. The extern declaration in the header gives this const
// external linkage.
const VlcTables* const kDecoderTables = Build();

}  // namespace kalem
