// Constant tables of ISO/IEC 13818-2: the two scans and the default intra matrix.
#pragma once

#include <cstdint>

namespace kalem {

// Scan index to natural (row-major) block position: zig-zag (Figure 7-2) and alternate
// (Figure 7-3).
const uint8_t* ZigzagScan();
extern const uint8_t kAlternateScan[64];

// The default intra quantiser matrix in transmission (zig-zag) order.
extern const uint8_t kDefaultIntraMatrix[64];

}  // namespace kalem
