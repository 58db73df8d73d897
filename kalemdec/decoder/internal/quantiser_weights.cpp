#include "kalemdec/decoder/internal/quantiser_weights.h"

#include <algorithm>

#include "kalemdec/decoder/internal/scan_tables.h"

namespace kalem {

int QuantiserScale(int code, bool nonLinear) {
  if (!nonLinear) return 2 * code;
  if (code < 9) return code;
  if (code < 17) return 2 * code - 8;
  if (code < 25) return 4 * code - 40;
  return 8 * code - 136;
}

void QuantiserWeights::Build(const uint8_t* matrix, bool intra) {
  const uint8_t* scan = ZigzagScan();
  for (int nonLinear = 0; nonLinear < 2; ++nonLinear) {
    for (int code = 1; code < 32; ++code) {
      int16_t* row = rows_[intra ? 1 : 0][nonLinear][code];
      const int scale = QuantiserScale(code, nonLinear != 0);
      // At most 255 x 112: a weight always fits its 16 bits.
      for (int i = 0; i < 64; ++i) row[scan[i]] = static_cast<int16_t>(matrix[i] * scale);
      if (intra) row[0] = 16;
      largest_[intra ? 1 : 0][nonLinear][code] = *std::max_element(row, row + 64);
    }
  }
}

}  // namespace kalem
