// Motion-compensation kernels: one prediction of two 8-wide blocks (the left and right halves
// of a luma area, or Cb and Cr) as bytes.
//
// A kernel reads `rows` rows of 8 samples (9 with a horizontal half sample, one more row with
// a vertical one) from srcA and srcB, srcStep bytes apart, and writes block A at dst and
// block B 64 samples later, dstStep samples from row to row (8: consecutive rows, 16: every
// other row). The averaging kernels average with the prediction already there (0..255).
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

using McFn = void (*)(const uint8_t* srcA, const uint8_t* srcB, int srcStep, uint8_t* dst,
                      int dstStep, int rows);

// Index into a table: averaging + 2 x half-sample case (0 none, 1 vertical, 2 horizontal,
// 3 both).
inline constexpr int McIndex(bool averaging, int halfCase) {
  return (averaging ? 1 : 0) + 2 * halfCase;
}

struct McKernels {
  // Field-ordered rows: the source step is two lines and the vertical neighbour is one line
  // below (a frame prediction split into the even and odd lines of field DCT blocks).
  McFn fieldRows[8];
  // Frame-ordered rows: the vertical neighbour is one source step below.
  McFn frameRows[8];
};

const McKernels& McKernelsFor(int level, KernelForm form);

}  // namespace kalem
