// AVX2 forward transforms with the level-2 results: two blocks at once, one in each 128-bit
// half of a register, in the saturating 16-bit arithmetic of the SSE2 forms lane for lane.
#include <immintrin.h>

#include "mpeg_video_encoder/kernels/fdct_passes_sse2.h"
#include "mpeg_video_encoder/kernels/simd_avx2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

using Saturating = SaturatingOps<Lanes256>;

template <bool FirstFive, bool SecondFive>
void ForwardPair(const int16_t* first, const int16_t* second, int16_t* firstOut, int16_t* secondOut,
                 int16_t*) {
  __m256i x[8], y[8];
  for (int i = 0; i < (FirstFive ? 5 : 8); ++i) x[i] = LoadRowPair16(first + 8 * i, second + 8 * i);
  if (FirstFive) FiveLinePass<Saturating>(x, y);
  else EightLinePass<Saturating>(x, y);
  NormaliseSaturating<Saturating>(y);
  TransposeLanes<Lanes256>(y);
  if (SecondFive) FiveLinePass<Saturating>(y, x);
  else EightLinePass<Saturating>(y, x);
  for (int i = 0; i < 8; ++i) {
    StoreRow16(firstOut + 8 * i, _mm256_castsi256_si128(x[i]));
    StoreRow16(secondOut + 8 * i, _mm256_extracti128_si256(x[i], 1));
  }
}

}  // namespace

void FillForwardMmxAvx2(FdctFn f[4], FdctPairFn pairs[4]) {
  FillForwardMmxSse2(f, pairs);
  pairs[0] = ForwardPair<true, true>;
  pairs[1] = ForwardPair<true, false>;
  pairs[2] = ForwardPair<false, true>;
  pairs[3] = ForwardPair<false, false>;
}

}  // namespace venc
