/*
 * Small support routines for the transform kernels: the cosine table, two in-place transposes, a
 * size code lookup and a clamp.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mpeg_video_encoder/kernels/transform_kernels.h"

namespace venc {

int SizeCodeIndex(int sizeCode) {
  switch (sizeCode) {
    case 4:
      return 0;
    case 6:
      return 1;
    case 7:
      return 2;
    case 8:
      return 3;
    default:
      return -1;
  }
}

void BuildIdctTable(int16_t table[64], bool mmxOrder) {
  static const int kMmxColumn[8] = {0, 2, 1, 3, 4, 6, 5, 7};
  const double pi = std::acos(-1.0);
  for (int n = 0; n < 8; ++n) {
    for (int p = 0; p < 8; ++p) {
      const int k = mmxOrder ? kMmxColumn[p] : p;
      const double scale = k == 0 ? std::sqrt(0.5) : 1.0;
      // Truncated values fit int16_t: the k = 0 column is 32768 * sqrt(0.5) = 23170, and the
      // largest other entry is 32768 * cos(pi / 16) = 32138.
      table[n * 8 + p] =
          static_cast<int16_t>(std::trunc(32768.0 * scale * std::cos((2 * n + 1) * k * pi / 16)));
    }
  }
}

void TransposeBlock16(int16_t* block, int rows, int cols, int16_t* scratch) {
  // With unequal rows and cols the elements cannot simply be swapped in pairs, so they are read
  // back from a copy; scratch must not overlap block.
  std::memcpy(scratch, block, sizeof(int16_t) * rows * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) block[c * rows + r] = scratch[r * cols + c];
  }
}

void TransposeBlock8x8(int16_t* block) {
  for (int r = 0; r < 8; ++r) {
    for (int c = r + 1; c < 8; ++c) std::swap(block[r * 8 + c], block[c * 8 + r]);
  }
}

// limit must not be negative, because std::clamp needs a lower bound that is not above the upper
// one.
int ClampSymmetric(int value, int limit) { return std::clamp(value, -limit, limit); }

}  // namespace venc
