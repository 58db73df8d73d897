// SSE2 forward transforms with the level-2 results: all 8 columns of a pass in one register
// per line, saturating 16-bit arithmetic in the same order as the plain MMX model.
#include "mpeg_video_encoder/kernels/fdct_passes_sse2.h"
#include "mpeg_video_encoder/kernels/simd_sse2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

// Saturating 16-bit arithmetic.
struct Saturating {
  static inline __m128i Add(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
  static inline __m128i Sub(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
  static inline __m128i Twice(__m128i v) { return Add(v, v); }
  static inline __m128i Thrice(__m128i v) { return Add(Twice(v), v); }
  static inline __m128i Four(__m128i v) { return Add(Twice(v), Twice(v)); }
  static inline __m128i Five(__m128i v) { return Add(Four(v), v); }
  static inline __m128i MulHigh(__m128i v, int16_t k) { return _mm_mulhi_epi16(v, _mm_set1_epi16(k)); }
  static inline __m128i R(__m128i v) {
    const __m128i k = _mm_set1_epi16(27146);
    return _mm_add_epi16(_mm_mulhi_epi16(v, k), _mm_srai_epi16(_mm_mullo_epi16(v, k), 15));
  }
  static inline __m128i Half(__m128i v) {
    const __m128i step = _mm_or_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(1));
    return _mm_srai_epi16(_mm_adds_epi16(v, step), 1);
  }
};

void Normalise(__m128i y[8]) {
  for (int u = 0; u < 8; ++u) {
    if (u == 0 || u == 4) y[u] = Saturating::MulHigh(Saturating::Twice(y[u]), 23170);
    else if (u == 2 || u == 6) y[u] = Saturating::MulHigh(y[u], 25080);
    else y[u] = Saturating::MulHigh(y[u], 12785);
  }
}



template <bool FirstFive, bool SecondFive>
void Forward(const int16_t* in, int16_t* out, int16_t*) {
  __m128i x[8], y[8];
  for (int i = 0; i < (FirstFive ? 5 : 8); ++i) x[i] = LoadRow16(in + 8 * i);
  if (FirstFive) FiveLinePass<Saturating>(x, y);
  else EightLinePass<Saturating>(x, y);
  Normalise(y);
  Transpose8x8(y);
  if (SecondFive) FiveLinePass<Saturating>(y, x);
  else EightLinePass<Saturating>(y, x);
  for (int i = 0; i < 8; ++i) StoreRow16(out + 8 * i, x[i]);
}

}  // namespace

void FillForwardMmxSse2(FdctFn f[4]) {
  f[0] = Forward<true, true>;
  f[1] = Forward<true, false>;
  f[2] = Forward<false, true>;
  f[3] = Forward<false, false>;
}

}  // namespace venc
