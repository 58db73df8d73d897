// Per-level and per-instruction-set forms of the transforms.
#pragma once

#include "mpeg_video_encoder/kernels/transform_kernels.h"

namespace venc {

// Two blocks through a one-block kernel, for the forms without a pair kernel of their own.
template <FdctFn Kernel>
void ForwardPairOf(const int16_t* first, const int16_t* second, int16_t* firstOut,
                   int16_t* secondOut, int16_t* scratch) {
  Kernel(first, firstOut, scratch);
  Kernel(second, secondOut, scratch);
}

// The one-block kernels of a form, per size-code index, and their pairs.
template <FdctFn K4, FdctFn K6, FdctFn K7, FdctFn K8>
void FillForwardWithPairs(FdctFn forward[4], FdctPairFn pairs[4]) {
  forward[0] = K4, forward[1] = K6, forward[2] = K7, forward[3] = K8;
  pairs[0] = ForwardPairOf<K4>, pairs[1] = ForwardPairOf<K6>;
  pairs[2] = ForwardPairOf<K7>, pairs[3] = ForwardPairOf<K8>;
}

template <IdctFn Kernel>
void InversePairOf(const int16_t* first, const int16_t* second, int16_t* firstOut,
                   int16_t* secondOut, const int16_t* table, int16_t* scratch) {
  Kernel(first, firstOut, table, scratch);
  Kernel(second, secondOut, table, scratch);
}

template <IdctFn K4, IdctFn K6, IdctFn K7, IdctFn K8>
void FillInverseWithPairs(IdctFn inverse[4], IdctPairFn pairs[4]) {
  inverse[0] = K4, inverse[1] = K6, inverse[2] = K7, inverse[3] = K8;
  pairs[0] = InversePairOf<K4>, pairs[1] = InversePairOf<K6>;
  pairs[2] = InversePairOf<K7>, pairs[3] = InversePairOf<K8>;
}

// Forward kernels per size-code index: level 1 plain, the MMX results in plain code, SSE2 and
// AVX2 (pairs of blocks, one in each half of a register).
void FillForwardLevel1(FdctFn forward[4], FdctPairFn pairs[4]);
void FillForwardLevel1Sse2(FdctFn forward[4], FdctPairFn pairs[4]);
void FillForwardMmxPlain(FdctFn forward[4], FdctPairFn pairs[4]);
void FillForwardMmxSse2(FdctFn forward[4], FdctPairFn pairs[4]);
void FillForwardMmxAvx2(FdctFn forward[4], FdctPairFn pairs[4]);

// Inverse kernels and their pairs: levels 1 and 2 (the table decides the column order), level 3
// (on AVX2 two blocks at once, one in each half of a register).
void FillInverseTablePlain(IdctFn inverse[4], IdctPairFn pairs[4], bool mmxOrder);
void FillInverseTableSse2(IdctFn inverse[4], IdctPairFn pairs[4], bool mmxOrder);
void FillInverseFastPlain(IdctFn inverse[4], IdctPairFn pairs[4]);
void FillInverseFastSse2(IdctFn inverse[4], IdctPairFn pairs[4]);
void FillInverseFastAvx2(IdctFn inverse[4], IdctPairFn pairs[4]);

// Constants of the level-3 inverse transform: 32768 c(k) cos(k pi / 16) rounded, k = 0..7
// (index 0 holds the DC weight 32768 / sqrt 2).
inline constexpr int16_t kFastCos[8] = {23170, 32138, 30274, 27246, 23170, 18205, 12540, 6393};

// Row weight of the level-3 first pass for output x and frequency v.
int FastRowWeight(int x, int v);

}  // namespace venc
