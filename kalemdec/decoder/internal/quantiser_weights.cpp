/*
 * Multiplies a quantiser matrix by the scale of each code from 1 to 31, linear and non-linear, and
 * stores every resulting row twice, in zig-zag and in alternate scan order.
 */
#include "kalemdec/decoder/internal/quantiser_weights.h"

#include <algorithm>

#include "kalemdec/decoder/internal/scan_tables.h"

namespace kalem {

int QuantiserScale(int code, bool nonLinear) {
  if (!nonLinear) return 2 * code;
  if (code < 9) return code;
  // The segments step by 1, 2, 4 and 8: code 8 gives 8, 9 gives 10, 17 gives 28, 25 gives 64 and
  // 31 gives 112.
  if (code < 17) return 2 * code - 8;
  if (code < 25) return 4 * code - 40;
  return 8 * code - 136;
}

void ArrangeInScan(const int16_t* natural, const uint8_t* scan, ScanWeight* row) {
  for (int i = 0; i < 64; ++i) row[i] = {natural[scan[i]], scan[i]};
}

void QuantiserWeights::Build(const uint8_t* matrix, bool intra) {
  const uint8_t* zigzag = ZigzagScan();
  for (int nonLinear = 0; nonLinear < 2; ++nonLinear) {
    for (int code = 1; code < 32; ++code) {
      int16_t row[64];
      const int scale = QuantiserScale(code, nonLinear != 0);
      // At most 255 x 112: a weight always fits its 16 bits.
      for (int i = 0; i < 64; ++i) row[zigzag[i]] = static_cast<int16_t>(matrix[i] * scale);
      // Set before the maximum is taken, so that largest_ covers the weight the row really holds.
      if (intra) row[0] = 16;
      largest_[intra ? 1 : 0][nonLinear][code] = *std::max_element(row, row + 64);
      ScanWeight(*rows)[32][64] = rows_[intra ? 1 : 0][nonLinear];
      ArrangeInScan(row, zigzag, rows[0][code]);
      ArrangeInScan(row, kAlternateScan, rows[1][code]);
    }
  }
}

}  // namespace kalem
