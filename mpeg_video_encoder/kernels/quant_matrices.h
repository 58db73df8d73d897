#pragma once

#include <array>
#include <cstdint>

namespace venc {

// Position in the 8x8 block (raster order) of each coefficient of the zigzag scan.
inline constexpr std::uint8_t kZigzagScan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Position in the transposed block, as the forward transform leaves it, of each coefficient of
// the zigzag scan. One copy, so that a kernel may know it by its address.
inline constexpr std::array<std::int16_t, 64> kTransposedZigzagScan = [] {
  std::array<std::int16_t, 64> scan{};
  for (int i = 0; i < 64; ++i)
    scan[i] = static_cast<std::int16_t>((kZigzagScan[i] >> 3) + 8 * (kZigzagScan[i] & 7));
  return scan;
}();

// The standard's default intra matrix (raster order).
inline constexpr std::uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

// quantiser_scale of each quantiser_scale_code under q_scale_type 1.
inline constexpr std::uint8_t kNonLinearQuantiserScale[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112,
};

inline int QuantiserScale(bool nonLinear, int quantiserCode) {
  return nonLinear ? kNonLinearQuantiserScale[quantiserCode] : 2 * quantiserCode;
}

// The non-intra matrix every stream loads in its sequence headers (raster order).
inline constexpr std::uint8_t kNonIntraMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23,  //
    17, 18, 19, 20, 21, 22, 23, 24,  //
    18, 19, 20, 21, 22, 23, 24, 25,  //
    19, 20, 21, 22, 23, 24, 26, 27,  //
    20, 21, 22, 23, 25, 26, 27, 28,  //
    21, 22, 23, 24, 26, 27, 28, 30,  //
    22, 23, 24, 26, 27, 28, 30, 31,  //
    23, 24, 25, 27, 28, 30, 31, 33,  //
};

}  // namespace venc
