// Pixel-store kernels: 16-bit reconstructed values back to 8-bit pixels, clamped to 0..255.
#pragma once

#include <cstdint>

#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace venc {

// Entries 0 and 1: source rows `width` values apart (entry 0) or 8 apart (entry 1).
using StoreFn = void (*)(const int16_t* src, uint8_t* dst, int width, int rows, int32_t dstStride);
// Entry 2: prediction rows 8 values apart plus residual rows `width` values apart.
using AddStoreFn = void (*)(const int16_t* pred, uint8_t* dst, int width, int rows,
                            int32_t dstStride, const int16_t* residual);

// Level 1 stores any width; levels 2 and 3 store 8 pixels a row when the width is 8 and 4 for
// any other width (the width the rows then advance by).
struct StoreKernels {
  StoreFn store;
  StoreFn storeRows8;
  AddStoreFn addStore;
};

StoreKernels StoreKernelsFor(KernelChoice choice);

}  // namespace venc
