// Scan reorders, quantisation to run/level lists and inverse quantisation.
#pragma once

#include <cstdint>

#include "mpeg_video_encoder/kernels/kernel_choice.h"
#include "mpeg_video_encoder/kernels/quant_matrices.h"

namespace venc {

// Run/level list: a count, then count pairs {run, level}; room for 64 pairs.
inline constexpr int kRunLevelListWords = 1 + 2 * 64;

using ReorderFn = void (*)(int16_t* block);
// flag 0 limits levels to +-255 (MPEG-1), 1 to +-2047 (MPEG-2). Multipliers are 0..32767.
using QuantFn = void (*)(const int16_t* coef, const int16_t* mult, int32_t* list, int flag);
// As QuantFn, reading coefficient i and its multiplier from coef[scan[i]] and mult[scan[i]].
using ScanQuantFn = void (*)(const int16_t* coef, const int16_t* mult, int32_t* list, int flag,
                             const int16_t* scan);
// As ScanQuantFn for `blocks` blocks one after the other (coefficients 64 apart, lists
// kRunLevelListWords apart), in one call so that what the blocks share is set up once. Returns
// the coded block pattern: a bit per block with levels, the first block's highest.
using BlocksQuantFn = int (*)(const int16_t* coef, const int16_t* mult, int32_t* lists, int blocks,
                              int flag, const int16_t* scan);
// Writes all 64 values of out: the coefficient at scan position p into out[scan[p]] by the
// multiplier mult[scan[p]], 0 where the list does not reach. Levels past the intra DC lie in
// -2047..2047, as the quantisers leave them; scan is a permutation.
using DequantFn = void (*)(int16_t* out, const int16_t* mult, const int32_t* list,
                           const int16_t* scan);
// As DequantFn for `blocks` blocks one after the other (values 64 apart, lists kRunLevelListWords
// apart), in one call; a block whose list is empty is left as it was.
using DequantBlocksFn = void (*)(int16_t* out, const int16_t* mult, const int32_t* lists,
                                 int blocks, const int16_t* scan);

// Level 1 and 2 quantisers round negative products toward zero as the plain text says; level 3
// quantises magnitudes (differing only for negative products that are exact multiples of
// 65536) and limits the intra DC level too. Reorders and inverse quantisers agree at every
// level. Inverse quantisation saturates to -2048..2047, and its MPEG-2 form adds mismatch
// control (toggling the lowest bit of the last coefficient when the block's sum is even), so
// the encoder's reference stays the decoders' reference.
struct QuantKernels {
  ReorderFn reorder;
  ReorderFn reorderTransposed;
  ScanQuantFn scanQuantiseIntra;
  ScanQuantFn scanQuantiseNonIntra;
  BlocksQuantFn quantiseBlocksIntra;
  BlocksQuantFn quantiseBlocksNonIntra;
  QuantFn quantiseIntra;
  QuantFn quantiseNonIntra;
  DequantFn dequantiseIntra;
  DequantFn dequantiseNonIntra;
  DequantBlocksFn dequantiseBlocksIntra;
  DequantBlocksFn dequantiseBlocksNonIntra;
};

QuantKernels QuantKernelsFor(KernelChoice choice, bool mpeg2);

}  // namespace venc
