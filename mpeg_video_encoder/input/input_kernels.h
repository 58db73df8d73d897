// Kernels of the input stages: unpacking the board layout, row averages of the chroma conversion
// and field interpolation, the noise pre-filter and the per-block luma statistics.
#pragma once

#include <cstdint>

#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace venc {

// One row of the board layout (groups of 16 pixels in 32 bytes: 16 luma, 8 Cb, 8 Cr) into three
// plane rows; pixels is a multiple of 16.
using UnpackRowFn = void (*)(const uint8_t* src, int pixels, uint8_t* luma, uint8_t* cb,
                             uint8_t* cr);

// out[i] from a[i] and b[i] for count bytes; out may be a. Average: (a + b) >> 1 at levels 1 and 2,
// (a + b + 1) >> 1 at level 3. Weighted: (3 a + b) >> 2 at every level.
using RowPairFn = void (*)(const uint8_t* a, const uint8_t* b, uint8_t* out, int count);

// Noise pre-filter of one plane, source and destination sharing the stride. strength holds
// weight (0..127) * 256 + limit (0..255) in its low 16 bits. Level 1 leaves the edge columns out
// of the horizontal smoothing; levels 2 and 3 take the bytes just outside each row as their
// neighbours, limit both corrections to -128..127 and the narrowing to 127, and clamp with
// max(min(c, upper), lower).
using PreFilterFn = void (*)(const uint8_t* src, uint8_t* dst, int width, int height,
                             int32_t stride, uint64_t strength);

// Per block of (1 << sx) x (1 << sy) luma samples, grid rows by grid columns, entries consecutive:
// the truncated mean, and the sum of absolute differences from that mean.
using BlockMeansFn = void (*)(const uint8_t* luma, int32_t stride, int columns, int rows, int sx,
                              int sy, uint16_t* means);
using BlockActivitiesFn = void (*)(const uint8_t* luma, int32_t stride, int columns, int rows,
                                   int sx, int sy, const uint16_t* means, uint16_t* activities);

struct InputKernels {
  UnpackRowFn unpack;
  RowPairFn average;
  RowPairFn weighted;
  PreFilterFn preFilter;
  BlockMeansFn means;
  BlockActivitiesFn activities;
};

InputKernels InputKernelsFor(KernelChoice choice);

}  // namespace venc
