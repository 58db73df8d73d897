// AVX2 forward transforms with the level-2 results: two blocks at once, one in each 128-bit
// half of a register, in the saturating 16-bit arithmetic of the SSE2 forms lane for lane.
#include <immintrin.h>

#include "mpeg_video_encoder/kernels/fdct_passes_sse2.h"
#include "mpeg_video_encoder/kernels/simd_sse2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

struct Lanes256 {
  using V = __m256i;
  static V Set1(int16_t k) { return _mm256_set1_epi16(k); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V SubSat(V a, V b) { return _mm256_subs_epi16(a, b); }
  static V MulHigh(V a, V b) { return _mm256_mulhi_epi16(a, b); }
  static V MulLow(V a, V b) { return _mm256_mullo_epi16(a, b); }
  static V ShiftRight(V a, int n) { return _mm256_srai_epi16(a, n); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  // Within each 128-bit half, as the transposes need.
  static V Unpack16Low(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V Unpack16High(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
  static V Unpack32Low(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
  static V Unpack32High(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
  static V Unpack64Low(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V Unpack64High(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
};

using Saturating = SaturatingOps<Lanes256>;

template <bool FirstFive, bool SecondFive>
void ForwardPair(const int16_t* first, const int16_t* second, int16_t* firstOut, int16_t* secondOut, int16_t*) {
  __m256i x[8], y[8];
  for (int i = 0; i < (FirstFive ? 5 : 8); ++i)
    x[i] = _mm256_set_m128i(LoadRow16(second + 8 * i), LoadRow16(first + 8 * i));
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
