// Coefficient decoders of one 8 x 8 block: the DC differential and the run/level pairs of
// ISO/IEC 11172-2 and 13818-2, placed by the scan in natural order and dequantised there, so
// the block routines get the coefficients the standards define and touch only the coded ones.
#pragma once

#include <cstdint>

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

// Intra block into a cleared `block`: predictor (dequantised DC) updated by differential x
// 2^dcShift, coefficients placed and dequantised by the intra weight row in scan order.
// `dcOnly` is set when no AC coefficient was coded: the block then holds the DC alone, without
// MPEG-2 mismatch control (the DC routines add it); otherwise it holds every coefficient the
// transform needs. False on an invalid code or a run past position 63.
// `saturate` false when CodesMaySaturate is false for the row.
bool DecodeIntraBlock(SliceBits& bits, const BlockCoding& coding, const ScanWeight* weights,
                      bool luma, int dcShift, int* predictor, int16_t* block, bool* dcOnly,
                      bool saturate = true);
// Non-intra block, with the non-intra weight row; `dcOnly` when its one coefficient sits at
// position 0.
bool DecodeInterBlock(SliceBits& bits, const BlockCoding& coding, const ScanWeight* weights,
                      int16_t* block, bool* dcOnly, bool saturate = true);

// Whether the DC routines must add MPEG-2 mismatch control's last coefficient to a DC block.
inline bool DcTakesMismatch(const BlockCoding& coding, int dc) {
  return !coding.mpeg1 && (dc & 1) == 0;
}

}  // namespace kalem
