// SSE2 forward transforms with the level-2 results: all 8 columns of a pass in one register
// per line, saturating 16-bit arithmetic in the same order as the plain MMX model.
#include "mpeg_video_encoder/kernels/simd_sse2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

inline __m128i Add(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
inline __m128i Twice(__m128i v) { return Add(v, v); }
inline __m128i Thrice(__m128i v) { return Add(Twice(v), v); }
inline __m128i Four(__m128i v) { return Add(Twice(v), Twice(v)); }
inline __m128i Five(__m128i v) { return Add(Four(v), v); }
inline __m128i MulHigh(__m128i v, int16_t k) { return _mm_mulhi_epi16(v, _mm_set1_epi16(k)); }
inline __m128i R(__m128i v) {
  const __m128i k = _mm_set1_epi16(27146);
  return _mm_add_epi16(_mm_mulhi_epi16(v, k), _mm_srai_epi16(_mm_mullo_epi16(v, k), 15));
}
inline __m128i Half(__m128i v) {
  const __m128i step = _mm_or_si128(_mm_srai_epi16(v, 15), _mm_set1_epi16(1));
  return _mm_srai_epi16(_mm_adds_epi16(v, step), 1);
}

void Normalise(__m128i y[8]) {
  for (int u = 0; u < 8; ++u) {
    if (u == 0 || u == 4) y[u] = MulHigh(Twice(y[u]), 23170);
    else if (u == 2 || u == 6) y[u] = MulHigh(y[u], 25080);
    else y[u] = MulHigh(y[u], 12785);
  }
}

void EightLine(const __m128i x[8], __m128i y[8]) {
  const __m128i s07 = Add(x[0], x[7]), d07 = Sub(x[0], x[7]), s16 = Add(x[1], x[6]), d16 = Sub(x[1], x[6]);
  const __m128i s25 = Add(x[2], x[5]), d25 = Sub(x[2], x[5]), s34 = Add(x[3], x[4]), d34 = Sub(x[3], x[4]);
  const __m128i a0 = Add(s07, s34), a3 = Sub(s07, s34), a1 = Add(s16, s25), a2 = Sub(s16, s25);
  const __m128i b0 = Add(Twice(d25), Thrice(d16)), b1 = Sub(Thrice(d07), Twice(d34));
  const __m128i b2 = Add(Five(d07), d34), b3 = Add(Five(d25), d16);
  const __m128i c0 = Sub(b2, b1), c1 = Sub(b3, b0);
  y[0] = Add(a0, a1);
  y[1] = Add(Add(R(b0), b0), b2);
  y[2] = Add(Add(R(a3), Twice(a3)), a2);
  y[3] = Sub(Add(R(b1), b1), b3);
  y[4] = Sub(a0, a1);
  y[5] = Sub(Add(Add(R(c0), c0), c1), b0);
  y[6] = Sub(Sub(a3, R(a2)), Twice(a2));
  y[7] = Sub(Add(Add(R(c1), c1), b1), c0);
}

void FiveLine(const __m128i x[8], __m128i y[8]) {
  const __m128i A = Add(x[0], x[3]), B = Sub(x[0], x[3]), C = Add(x[1], x[2]), D = Sub(x[1], x[2]);
  const __m128i E = Sub(x[0], x[4]), F = Sub(x[1], x[3]), G = Add(Sub(x[0], Twice(x[2])), x[4]);
  const __m128i P = Add(A, C), Q = Sub(A, C), Q2 = Add(Q, G);
  const __m128i R1 = Add(Add(Five(F), Twice(D)), Thrice(B));
  const __m128i S1 = Add(Sub(Thrice(E), Twice(D)), Thrice(B));
  const __m128i T1 = Add(Add(Five(E), Five(B)), D);
  const __m128i U1 = Add(Sub(Four(F), D), Five(B));
  const __m128i V1 = Sub(T1, S1), W1 = Sub(U1, R1);
  const __m128i Eh = Half(E);
  y[0] = Sub(Twice(P), Eh);
  y[1] = Half(Add(Add(R(R1), T1), R1));
  y[2] = Half(Add(Add(Q, R(Q2)), Twice(Q2)));
  y[3] = Half(Sub(Add(Add(R(S1), S1), W1), R1));
  y[4] = Sub(Sub(B, Eh), D);
  y[5] = Half(Add(Sub(R(V1), U1), V1));
  y[6] = Half(Sub(Sub(G, R(Q)), Q));
  y[7] = Half(Sub(Sub(Sub(S1, V1), R(W1)), W1));
}

template <bool FirstFive, bool SecondFive>
void Forward(const int16_t* in, int16_t* out, int16_t*) {
  __m128i x[8], y[8];
  for (int i = 0; i < (FirstFive ? 5 : 8); ++i) x[i] = LoadRow16(in + 8 * i);
  if (FirstFive) FiveLine(x, y);
  else EightLine(x, y);
  Normalise(y);
  Transpose8x8(y);
  if (SecondFive) FiveLine(y, x);
  else EightLine(y, x);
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
