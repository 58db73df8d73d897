// Per-quantiser weight rows of the block routines, built from the quantiser matrices: the
// entry of a position is W x quantiser_scale, which the block routines turn into the
// dequantised coefficient as they load it (stored value x weight / 32).
#pragma once

#include <cstdint>

namespace kalem {

// One scan index of a weight row: the block position the scan puts it at and the weight
// there. A row is held in scan order, so the coefficient loop reads both with one load from
// one base, where a scan table and a row in block order took two dependent loads and two
// registers.
struct ScanWeight {
  int16_t weight;
  uint8_t position;
  uint8_t unused = 0;
};

// A row in natural block order put in the order of `scan` (scan index to block position).
void ArrangeInScan(const int16_t* natural, const uint8_t* scan, ScanWeight* row);

// quantiser_scale of a quantiser_scale_code 1..31: 2 x code (linear) or Table 7-6 of
// ISO/IEC 13818-2 (non-linear).
int QuantiserScale(int code, bool nonLinear);

class QuantiserWeights {
 public:
  // Rebuilds the linear and non-linear rows of every code from a matrix in transmission
  // (zig-zag) order. The intra rows weigh the DC with 16: its stored form is 2 x predictor.
  void Build(const uint8_t* matrix, bool intra);

  // The row of a code (1..31) in the order of the zig-zag or the alternate scan.
  const ScanWeight* Row(bool intra, bool nonLinear, bool alternate, int code) const {
    return rows_[intra ? 1 : 0][nonLinear ? 1 : 0][alternate ? 1 : 0][code];
  }
  // The largest weight of that row.
  int Largest(bool intra, bool nonLinear, int code) const {
    return largest_[intra ? 1 : 0][nonLinear ? 1 : 0][code];
  }

 private:
  alignas(32) ScanWeight rows_[2][2][2][32][64] = {};
  int16_t largest_[2][2][32] = {};
};

}  // namespace kalem
