// Motion-compensation kernels: one prediction of two 8-wide areas (the left and right halves
// of a luma area, or Cb and Cr) as bytes, written straight into the picture.
//
// A kernel reads `rows` (4, 8 or 16) rows of 8 samples (9 with a horizontal half sample, one more
// row with a vertical one) from srcA and srcB, srcStep bytes apart, the vertical neighbour one step
// below, and writes area A at dstA and area B at dstB, dstStep bytes from row to row. The
// averaging kernels average with the prediction already there (0..255).
//
// Arithmetic (a sample, b its right neighbour, c the vertical neighbour, d c's right
// neighbour, p the existing prediction):
//   level 0 (ISO/IEC 13818-2): half (a + b + 1) >> 1, both (a + b + c + d + 2) >> 2,
//                              averaging (x + p + 1) >> 1;
//   level 1 (MMX): every average truncates: (a + b) >> 1, (a + b + c + d) >> 2, (x + p) >> 1;
//   level 2 (integer SSE): as level 0, except both = (((a + b + 1) >> 1) + ((c + d + 1) >> 1)
//                              + 1) >> 1.
#pragma once

#include <cstdint>

#include "kalemdec/decoder/kernels/kernel_level.h"

namespace kalem {

using McFn = void (*)(const uint8_t* srcA, const uint8_t* srcB, int srcStep, uint8_t* dstA,
                      uint8_t* dstB, int dstStep, int rows);

// Index into a table: averaging + 2 x half-sample case (0 none, 1 vertical, 2 horizontal,
// 3 both).
inline constexpr int McIndex(bool averaging, int halfCase) {
  return (averaging ? 1 : 0) + 2 * halfCase;
}

struct McKernels {
  McFn predict[8];
};

const McKernels& McKernelsFor(int level, KernelForm form);

}  // namespace kalem
