// Coefficient decoders of one 8 x 8 block: the DC differential and the run/level pairs of
// ISO/IEC 11172-2 and 13818-2, placed by the scan in natural order and dequantised there, so
// the block routines get the coefficients the standards define and touch only the coded ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "kalemdec/decoder/internal/quantiser_weights.h"
#include "kalemdec/decoder/internal/slice_bits.h"
#include "kalemdec/decoder/internal/vlc_tables.h"

namespace kalem {

// What a picture's coding parameters choose: run/level table and escape syntax (the scan
// comes with the weight rows, which are held in its order).
struct BlockCoding {
  const CoefficientTables* intraTable = nullptr;
  bool mpeg1 = false;  // MPEG-1 escape levels and oddification; else MPEG-2 mismatch control
};

// The coefficient of a stored level (2 L intra, (2 |L| + 1) sign(L) non-intra, 2 x predictor
// for the intra DC) and its weight (W x quantiser_scale, 16 for an intra DC): stored x weight
// / 32 toward zero, made odd when `oddify` (MPEG-1, never the intra DC: every even non-zero
// value moves one toward zero), saturated to -2048..2047.
// `saturate` false: the caller knows the value stays in range. `bias` is the entry's
// (kTowardZeroBias for a negative level): weights are positive, so adding it makes the shift
// round toward zero without a test of the product's sign.
inline int DequantisedBiased(int stored, int bias, int weight, bool oddify, bool saturate) {
  int f = (stored * weight + bias) >> 5;
  if (oddify && (f & 1) == 0 && f != 0) f -= f > 0 ? 1 : -1;
  // Saturation is rare: one unsigned compare finds either bound.
  if (saturate && static_cast<unsigned>(f + 2048) > 4095u) [[unlikely]]
    f = f < 0 ? -2048 : 2047;
  return f;
}
inline int Dequantised(int stored, int weight, bool oddify, bool saturate = true) {
  return DequantisedBiased(stored, stored < 0 ? kTowardZeroBias : 0, weight, oddify, saturate);
}

// The largest stored level a run/level code (not an escape) carries: level 40, non-intra.
inline constexpr int kLargestCodedLevel = 2 * 40 + 1;

// Whether a code's level can leave -2048..2047 under a weight row whose largest weight is
// `largest`. Most rows keep every code in range: their blocks skip the saturation test on
// codes (escapes still saturate).
inline bool CodesMaySaturate(int largest) { return kLargestCodedLevel * largest / 32 > 2047; }

// Whether the DC routines must add MPEG-2 mismatch control's last coefficient to a DC block.
inline bool DcTakesMismatch(const BlockCoding& coding, int dc) {
  return !coding.mpeg1 && (dc & 1) == 0;
}

// The pieces of the block decoders below.
namespace block_decoding {

inline int16_t Stored(int level, bool intra) {
  if (intra) return static_cast<int16_t>(2 * level);
  const int magnitude = 2 * std::abs(level) + 1;
  return static_cast<int16_t>(level < 0 ? -magnitude : magnitude);
}

// The escape's run and level; false for the forbidden level 0. Inlined so that the block
// loop's reader never has its address taken and stays in registers.
[[gnu::always_inline]] inline bool ReadEscape(SliceBits& bits, bool mpeg1, int* run, int* level) {
  *run = static_cast<int>(bits.Get(6));
  if (!mpeg1) {
    *level = bits.GetSigned(12);
    return *level != 0;
  }
  const int first = static_cast<int>(bits.Get(8));
  if (first == 0) {
    *level = static_cast<int>(bits.Get(8));
  } else if (first == 128) {
    *level = static_cast<int>(bits.Get(8)) - 256;
  } else {
    *level = first < 128 ? first : first - 256;
  }
  return *level != 0;
}

// What the block loop leaves: the scan index after the last coefficient stored, and the
// parity of their sum. Each coefficient moves the index at least one on, so an end of 1
// means the only coefficient is the one at index 0.
struct Tally {
  int end = 0;
  int parity = 0;
};

// Run/level pairs from scan index i to the end of block, dequantised into `block`. The reader
// is copied into a local one, which the compiler keeps in registers: this is the decoder's
// innermost loop. It needs no test for the end of the slice: past it the reader gives zeros,
// which begin no code and no valid escape, so a block running off the end fails at its next
// code. Only codes skip loosely: a code is at most 17 bits, and an escape's fields follow
// a 6-bit code and are read with the strict skip. Forced inline into both block decoders:
// a call per block, with the reader copied in and out, costs as much as a few coefficients.
// Without kSaturate only escapes saturate: the row keeps every code's level in range.
template <bool kMpeg1, bool kSaturate>
[[gnu::always_inline]] inline bool DecodePairs(SliceBits& reader, const CoefficientTables& table,
                                               bool intra, const ScanWeight* weights, int i,
                                               int16_t* block, Tally* tally) {
  SliceBits bits = reader;
  // Seeded with what came before: one register less in the loop than a parity of its own.
  int parity = tally->parity;
  bool ok = false;
  const auto put = [&](int stored, int bias, bool saturate) {
    const ScanWeight at = weights[i];
    const int f = DequantisedBiased(stored, bias, at.weight, kMpeg1, saturate);
    block[at.position] = static_cast<int16_t>(f);
    parity ^= f;
    ++i;
  };
  for (;;) {
    const CoefficientEntry* e;
    // Codes of the first partition, placed until one carries a run past the block: end of
    // block, escape, invalid and longer codes carry runs past 63, so one test past the block
    // catches them with the runs that overshoot it.
    for (;;) {
      // The first partition straight from the window's top nine bits, its length from a
      // byte copy indexed by them: the loop's critical path (window, length, shifted
      // window) then forms no entry address.
      const uint32_t head = bits.Peek(9);
      e = &table.first[head];
      bits.SkipLoose(table.firstLength[head]);
      i += e->run;
      if (i > 63) [[unlikely]]
        break;
      put(e->value, e->bias, kSaturate);
    }
    const int run = e->run;
    i -= run;
    if (run == kLongerCodeRun) {  // nothing skipped yet: the code lies in the longer parts
      e = &LongerCodeSlot(table, bits.Peek(17));
      bits.SkipLoose(static_cast<uint8_t>(e->length));
      i += e->run;
      if (i > 63) break;  // an invalid code
      put(e->value, e->bias, kSaturate);
      continue;
    }
    if (run != kEscapeRun) {
      ok = run == kEndOfBlockRun;
      break;
    }
    int escapeRun = 0, level = 0;
    if (!ReadEscape(bits, kMpeg1, &escapeRun, &level)) break;
    i += escapeRun;
    if (i > 63) break;
    put(Stored(level, intra), level < 0 ? kTowardZeroBias : 0, true);
  }
  bits.Settle();
  reader = bits;
  tally->end = i;
  tally->parity = parity;
  return ok;
}

[[gnu::always_inline]] inline bool DecodeBlockPairs(SliceBits& bits, const CoefficientTables& table,
                                                    const BlockCoding& coding, bool intra,
                                                    const ScanWeight* weights, bool saturate, int i,
                                                    int16_t* block, Tally* tally) {
  if (coding.mpeg1) {
    if (saturate) return DecodePairs<true, true>(bits, table, intra, weights, i, block, tally);
    return DecodePairs<true, false>(bits, table, intra, weights, i, block, tally);
  }
  if (saturate) return DecodePairs<false, true>(bits, table, intra, weights, i, block, tally);
  return DecodePairs<false, false>(bits, table, intra, weights, i, block, tally);
}

// MPEG-2 mismatch control of a block beyond its DC: an even sum toggles the last coefficient;
// a block of the DC alone is left to the DC routines. Without branches: the sum is as often
// even as odd.
inline void ControlMismatch(const BlockCoding& coding, const Tally& tally, int16_t* block) {
  if (coding.mpeg1) return;
  const int toggle = ~tally.parity & (tally.end != 1 ? 1 : 0);
  block[63] = static_cast<int16_t>(block[63] ^ toggle);
}

// The signed differential; false for a code that is not in Table B.12 (luma) or B.13.
// Inlined for the reader's sake, as the coefficient loop is.
[[gnu::always_inline]] inline bool DecodeDcDifferential(SliceBits& bits, bool luma,
                                                        int* differential) {
  const VlcTables& t = DecoderTables();
  const CoefficientEntry(*levels)[256] = luma ? t.dcLuma : t.dcChroma;
  const CoefficientEntry* e = &levels[0][bits.Peek(8)];
  if (e->value == kDcEscape) e = &levels[1][bits.Peek(11) & 255];
  if (e->length == 0) return false;
  bits.Skip(e->length);
  if (e->value != kDcEscape) {
    *differential = e->value;
    return true;
  }
  const int size = e->run;
  const auto d = static_cast<int>(bits.Get(size));
  *differential = d >= (1 << (size - 1)) ? d : d - (1 << size) + 1;
  return true;
}

}  // namespace block_decoding

// Both block decoders are inline, as their pieces are: a call per block costs the macroblock
// loop as much as a few coefficients, and the reader stays in registers.

// Intra block into a cleared `block`: predictor (dequantised DC) updated by differential x
// 2^dcShift, coefficients placed and dequantised by the intra weight row in scan order.
// `dcOnly` is set when no AC coefficient was coded: the block then holds the DC alone, without
// MPEG-2 mismatch control (the DC routines add it); otherwise it holds every coefficient the
// transform needs. False on an invalid code or a run past position 63.
// `saturate` false when CodesMaySaturate is false for the row.
[[gnu::always_inline]] inline bool DecodeIntraBlock(SliceBits& bits, const BlockCoding& coding,
                                                    const ScanWeight* weights, bool luma,
                                                    int dcShift, int* predictor, int16_t* block,
                                                    bool* dcOnly, bool saturate = true) {
  int differential = 0;
  if (!block_decoding::DecodeDcDifferential(bits, luma, &differential)) return false;
  // Damaged streams can drive the predictor anywhere: keep it and its stored form in range.
  *predictor = std::clamp(*predictor + differential * (1 << dcShift), -16384, 16383);
  const int dc = Dequantised(2 * *predictor, weights[0].weight, false);
  block[0] = static_cast<int16_t>(dc);
  block_decoding::Tally tally;
  tally.parity = dc;
  if (!block_decoding::DecodeBlockPairs(bits, *coding.intraTable, coding, true, weights, saturate,
                                        1, block, &tally)) {
    return false;
  }
  *dcOnly = tally.end == 1;
  block_decoding::ControlMismatch(coding, tally, block);
  return true;
}

// Non-intra block, with the non-intra weight row; `dcOnly` when its one coefficient sits at
// position 0.
[[gnu::always_inline]] inline bool DecodeInterBlock(SliceBits& bits, const BlockCoding& coding,
                                                    const ScanWeight* weights, int16_t* block,
                                                    bool* dcOnly, bool saturate = true) {
  const VlcTables& t = DecoderTables();
  const CoefficientEntry& first = t.firstCoefficient[bits.Peek(4)];
  block_decoding::Tally tally;
  int i = 0;
  if (first.length != 0) {
    bits.Skip(first.length);
    const ScanWeight at = weights[first.run];
    const int f = DequantisedBiased(first.value, first.bias, at.weight, coding.mpeg1, true);
    block[at.position] = static_cast<int16_t>(f);
    tally.parity = f;
    i = first.run + 1;
  }
  if (!block_decoding::DecodeBlockPairs(bits, t.b14NonIntra, coding, false, weights, saturate, i,
                                        block, &tally)) {
    return false;
  }
  *dcOnly = tally.end == 1;
  block_decoding::ControlMismatch(coding, tally, block);
  return true;
}

}  // namespace kalem
