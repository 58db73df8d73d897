// SSE2 forward transforms with the level-2 results: all 8 columns of a pass in one register
// per line, saturating 16-bit arithmetic in the same order as the plain MMX model.
#include "mpeg_video_encoder/kernels/fdct_passes_sse2.h"
#include "mpeg_video_encoder/kernels/simd_sse2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

using Saturating = SaturatingOps<Lanes128>;

template <bool FirstFive, bool SecondFive>
void Forward(const int16_t* in, int16_t* out, int16_t*) {
  __m128i x[8], y[8];
  for (int i = 0; i < (FirstFive ? 5 : 8); ++i) x[i] = LoadRow16(in + 8 * i);
  if (FirstFive) FiveLinePass<Saturating>(x, y);
  else EightLinePass<Saturating>(x, y);
  NormaliseSaturating<Saturating>(y);
  Transpose8x8(y);
  if (SecondFive) FiveLinePass<Saturating>(y, x);
  else EightLinePass<Saturating>(y, x);
  for (int i = 0; i < 8; ++i) StoreRow16(out + 8 * i, x[i]);
}

}  // namespace

void FillForwardMmxSse2(FdctFn f[4], FdctPairFn pairs[4]) {
  FillForwardWithPairs<Forward<true, true>, Forward<true, false>, Forward<false, true>,
                       Forward<false, false>>(f, pairs);
}

}  // namespace venc
