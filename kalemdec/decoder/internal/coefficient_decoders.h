// Coefficient decoders of one 8 x 8 block: the DC differential and the run/level pairs of
// ISO/IEC 11172-2 and 13818-2, placed by the scan in natural order in the stored forms the
// block routines dequantise (2 x predictor for the intra DC, 2 L intra AC, (2 |L| + 1) sign(L)
// non-intra).
#pragma once

#include <cstdint>

#include "kalemdec/decoder/internal/slice_bits.h"
#include "kalemdec/decoder/internal/vlc_tables.h"

namespace kalem {

// What a picture's coding parameters choose: run/level table, escape syntax and scan.
struct BlockCoding {
  const CoefficientTables* intraTable = nullptr;
  bool mpeg1 = false;  // MPEG-1 escape levels
  const uint8_t* scan = nullptr;
};

// The signed differential; false for a code that is not in Table B.12 (luma) or B.13.
bool DecodeDcDifferential(SliceBits& bits, bool luma, int* differential);

// Intra block: predictor (dequantised DC) updated by differential x 2^dcShift. `dcOnly` is
// set when no AC coefficient was coded. False on an invalid code or a run past position 63.
bool DecodeIntraBlock(SliceBits& bits, const BlockCoding& coding, bool luma, int dcShift,
                      int* predictor, int16_t* block, bool* dcOnly);
// Non-intra block; `dcOnly` when its one coefficient sits at position 0.
bool DecodeInterBlock(SliceBits& bits, const BlockCoding& coding, int16_t* block, bool* dcOnly);

}  // namespace kalem
