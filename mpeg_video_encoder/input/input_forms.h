// The plain models of the input kernels, pixel by pixel, shared by the fast forms for their tails.
#pragma once

#include <algorithm>
#include <cstdint>

#include "mpeg_video_encoder/input/input_kernels.h"

namespace venc {

struct PreFilterStrength {
  int weight;
  int limit;
};
inline PreFilterStrength UnpackStrength(uint64_t strength) {
  return {static_cast<int>((strength >> 8) & 0xFF), static_cast<int>(strength & 0xFF)};
}

// c moved by the weighted second difference of its neighbours a and b.
template <bool Mmx>
inline int Smooth(int a, int c, int b, int weight) {
  const int correction = ((a + b - 2 * c) * weight) >> 8;
  return c + (Mmx ? std::clamp(correction, -128, 127) : correction);
}

// Destination pixel x of a row that has rows above and below; s points at the source row.
template <bool Mmx>
inline uint8_t PreFilterPixel(const uint8_t* s, int32_t stride, int x, int width,
                              PreFilterStrength k) {
  const int c = s[x];
  const bool edge = !Mmx && (x == 0 || x == width - 1);
  const int h = edge ? c : Smooth<Mmx>(s[x - 1], c, s[x + 1], k.weight);
  const int v = Smooth<Mmx>(s[x - stride], c, s[x + stride], k.weight);
  const int hi = std::max(h, v), lo = std::min(h, v);
  int m = ((hi - lo) * k.limit) >> 8;
  if (Mmx) m = std::min(m, 127);
  const int upper = hi - m, lower = lo + m;
  if (Mmx) return static_cast<uint8_t>(std::max(std::min(c, upper), lower));
  return static_cast<uint8_t>(c > upper ? upper : (c < lower ? lower : c));
}

// Rows 0 and height - 1 copied unchanged.
void PreFilterEdgeRows(const uint8_t* src, uint8_t* dst, int width, int height, int32_t stride);

InputKernels InputKernelsPlain(int level);
InputKernels InputKernelsSse2(int level);
InputKernels InputKernelsAvx2(int level);

}  // namespace venc
