// Lookup tables of the variable-length codes of ISO/IEC 13818-2 Annex B, built once per
// process. A reader peeks a fixed number of bits, indexes a table with them and consumes
// only the length the entry names; a code shorter than the peek width fills every index
// that begins with it.
#pragma once

#include <cstdint>

namespace kalem {

// Address increment, motion code, coded block pattern and macroblock type entries. Narrow:
// the 11-bit tables are read once or twice a macroblock at scattered indices, and at half
// the bytes they stay in the first-level cache beside the picture data.
struct VlcEntry {
  int16_t value;
  int16_t length;  // 0: no code begins the index
};

// DC size and run/level entries. `run` is dct_dc_size in the DC tables. `bias` is what a
// run/level code's product with its weight takes to round toward zero under a shift: 31 for a
// negative level, else 0.
struct CoefficientEntry {
  int32_t value;
  int16_t run;
  int8_t length;
  int8_t bias = 0;
};

inline constexpr int8_t kTowardZeroBias = 31;

inline constexpr int kEndOfBlockRun = 64;
inline constexpr int kEscapeRun = 65;
// The run of an invalid run/level entry: past the others, so the block loop tests only runs.
inline constexpr int kInvalidRun = 66;
// The run of the first partition's slots under six zeros: their codes lie in the longer
// partitions, which RunLevelEntry reaches; the block loop sends them there past the block.
inline constexpr int kLongerCodeRun = 67;
inline constexpr int32_t kInvalidCoefficient = -1;
// A DC table entry that sends the reader on: to the second level, or to the differential.
inline constexpr int32_t kDcEscape = 32767;

struct CoefficientTables {
  // Partitions of the 17-bit window w, as RunLevelEntry reaches them. Every code of both
  // tables that does not begin with six zeros fits nine bits with its sign, so one lookup by
  // w >> 8 serves nearly every coefficient.
  CoefficientEntry first[512];       // w >> 8, w >= 0x800; below: run kLongerCodeRun
  CoefficientEntry twelve[256];      // (w >> 3) & 255 above 31
  CoefficientEntry* longest;         // w & 255 (B.15 reads the B.14 intra table)
  CoefficientEntry ownLongest[256];  // what the build filled in
  // The lengths of `first` once more: the block loop loads the length straight from the
  // window's bits, without first forming the entry's address.
  uint8_t firstLength[512];
};

struct VlcTables {
  alignas(32) VlcEntry addressIncrement[2048];  // next 11 bits (Table B.1)
  alignas(32) VlcEntry motionCode[2048];        // next 11 bits with the sign (B.10)
  alignas(32) VlcEntry codedBlockPattern[512];  // next 9 bits (B.9); invalid: value 255
  VlcEntry macroblockTypeI[4];                  // next 2 bits: row of B.2; invalid: 2
  VlcEntry macroblockTypeP[64];                 // next 6 bits: row of B.3; invalid: 7
  VlcEntry macroblockTypeB[64];                 // next 6 bits: row of B.4; invalid: 11
  // First level by the first 8 of 21 peeked bits, second by the 8 bits after the leading
  // 111 (B.12 luma, B.13 chroma); differentials of the shorter sizes folded in.
  alignas(32) CoefficientEntry dcLuma[2][256];
  alignas(32) CoefficientEntry dcChroma[2][256];
  // Run/level pairs with the level in its stored form: 2 L intra, (2 |L| + 1) sign(L)
  // non-intra. End of block: run 64; escape: run 65; invalid: value -1, run 66, length 0.
  alignas(32) CoefficientTables b14Intra;
  alignas(32) CoefficientTables b14NonIntra;
  alignas(32) CoefficientTables b15Intra;
  // First coefficient of a non-intra block by the first 4 bits: 1s run 0, 011s run 1.
  CoefficientEntry firstCoefficient[16];
};

// The tables, built at start-up: the per-block and per-macroblock paths read them without a
// call or a guard. Nothing reads them before main.
extern const VlcTables* const kDecoderTables;
inline const VlcTables& DecoderTables() { return *kDecoderTables; }

// The slot of a 17-bit window below 0x800 (a code that begins with six zeros) in the longer
// partitions.
template <class Tables>
auto& LongerCodeSlot(Tables& t, uint32_t w) {
  const uint32_t i = (w >> 3) & 255;
  return i > 31 ? t.twelve[i] : t.longest[w & 255];
}

// The slot of a 17-bit window (first code bit = bit 16) in a table's partitions; the builder
// fills the slots through it and the block decoders read it inline.
template <class Tables>
auto& RunLevelSlot(Tables& t, uint32_t w) {
  if (w >= 0x800) [[likely]]
    return t.first[w >> 8];
  return LongerCodeSlot(t, w);
}

// The run/level entry of table B.14 or B.15 for a 17-bit window.
inline const CoefficientEntry& RunLevelEntry(const CoefficientTables& t, uint32_t window) {
  return RunLevelSlot(t, window);
}

}  // namespace kalem
