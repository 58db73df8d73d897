// Forward and inverse 8 x 8 transforms per size code (8 full, 6 half height, 7 half width,
// 4 half both ways) and the helpers they share.
#pragma once

#include <cstdint>

#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace venc {

// in: 5 lines (codes 4, 6) or 8 lines (7, 8) of 8 values; out: 64 coefficients, transposed
// (first index the frequency along a line). scratch: 64 values the kernel may use.
using FdctFn = void (*)(const int16_t* in, int16_t* out, int16_t* scratch);
// Two blocks of the same size code at once, as two calls of the FdctFn would.
using FdctPairFn = void (*)(const int16_t* first, const int16_t* second, int16_t* firstOut,
                            int16_t* secondOut, int16_t* scratch);
// coef: 64 values; out: 8x8 (code 8), 4x4 (4), 4 lines of 8 (6) or 8 lines of 4 (7).
using IdctFn = void (*)(const int16_t* coef, int16_t* out, const int16_t* table, int16_t* scratch);
// Two blocks of the same size code at once, as two calls of the IdctFn would.
using IdctPairFn = void (*)(const int16_t* first, const int16_t* second, int16_t* firstOut,
                            int16_t* secondOut, const int16_t* table, int16_t* scratch);

// Index of size codes 4, 6, 7, 8 in the tables below; -1 for any other code.
int SizeCodeIndex(int sizeCode);

// Level 1 is the reference. Level 2 forward passes keep every intermediate in saturating 16-bit
// arithmetic (coefficients may differ by a unit); level 3 uses the level-2 forward kernels.
// Levels 1 and 2 inverse kernels read the coefficient table (plain column order at level 1,
// MMX order at level 2) and agree exactly; codes 4, 6, 8 take transposed coefficients, code 7
// the conventional layout. Level 3 inverse kernels take the conventional layout, ignore the
// table and run a 16-bit fast transform; codes 4, 6, 7 keep its even-numbered outputs.
// Inverse kernels expect coefficients in -2048..2047.
struct TransformKernels {
  FdctFn forward[4];
  FdctPairFn forwardPairs[4];
  IdctFn inverse[4];
  IdctPairFn inversePairs[4];
};

TransformKernels TransformKernelsFor(KernelChoice choice);

// M[n][k] = 32768 c(k) cos((2n + 1) k pi / 16) truncated; MMX order permutes the columns of
// each row to 0, 2, 1, 3, 4, 6, 5, 7.
void BuildIdctTable(int16_t table[64], bool mmxOrder);

// block[c * rows + r] = old block[r * cols + c]; scratch holds rows x cols values.
void TransposeBlock16(int16_t* block, int rows, int cols, int16_t* scratch);
void TransposeBlock8x8(int16_t* block);
int ClampSymmetric(int value, int limit);

}  // namespace venc
