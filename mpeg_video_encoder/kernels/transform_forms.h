// Per-level and per-instruction-set forms of the transforms.
#pragma once

#include "mpeg_video_encoder/kernels/transform_kernels.h"

namespace venc {

// Forward kernels per size-code index: level 1 plain, the MMX results in plain code and SSE2.
void FillForwardLevel1(FdctFn forward[4]);
void FillForwardLevel1Sse2(FdctFn forward[4]);
void FillForwardMmxPlain(FdctFn forward[4]);
void FillForwardMmxSse2(FdctFn forward[4]);

// Inverse kernels: levels 1 and 2 (the table decides the column order), level 3.
void FillInverseTablePlain(IdctFn inverse[4], bool mmxOrder);
void FillInverseTableSse2(IdctFn inverse[4], bool mmxOrder);
void FillInverseFastPlain(IdctFn inverse[4]);
void FillInverseFastSse2(IdctFn inverse[4]);

// Constants of the level-3 inverse transform: 32768 c(k) cos(k pi / 16) rounded, k = 0..7
// (index 0 holds the DC weight 32768 / sqrt 2).
inline constexpr int16_t kFastCos[8] = {23170, 32138, 30274, 27246, 23170, 18205, 12540, 6393};

// Row weight of the level-3 first pass for output x and frequency v.
int FastRowWeight(int x, int v);

}  // namespace venc
