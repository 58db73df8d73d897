// SSE2 forward transforms with the level-1 results: the code-8 first pass in wrapping 16-bit
// lanes, every other pass in 32-bit lanes (4 columns per register) with exact products.
#include "mpeg_video_encoder/kernels/fdct_passes_sse2.h"
#include "mpeg_video_encoder/kernels/simd_sse2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

// ---- 16-bit lanes, wrapping ----

inline __m128i Add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i Mul16(__m128i v, int k) {
  return _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<int16_t>(k)));
}
inline __m128i R16(__m128i v) { return _mm_mulhi_epi16(v, _mm_set1_epi16(27146)); }

// (y x factor) >> 16, low 16 bits; 46341 exceeds 16 signed bits: y x (46341 - 65536) + y x 65536.
inline __m128i Normalise16(__m128i y, int u) {
  if (u == 0 || u == 4) return _mm_add_epi16(_mm_mulhi_epi16(y, _mm_set1_epi16(46341 - 65536)), y);
  if (u == 2 || u == 6) return _mm_mulhi_epi16(y, _mm_set1_epi16(25080));
  return _mm_mulhi_epi16(y, _mm_set1_epi16(12785));
}

void EightNarrowNormalised(const __m128i x[8], __m128i y[8]) {
  const __m128i s07 = Add16(x[0], x[7]), d07 = Sub16(x[0], x[7]), s16 = Add16(x[1], x[6]),
                d16 = Sub16(x[1], x[6]);
  const __m128i s25 = Add16(x[2], x[5]), d25 = Sub16(x[2], x[5]), s34 = Add16(x[3], x[4]),
                d34 = Sub16(x[3], x[4]);
  const __m128i a0 = Add16(s07, s34), a3 = Sub16(s07, s34), a1 = Add16(s16, s25),
                a2 = Sub16(s16, s25);
  const __m128i b0 = Add16(Mul16(d25, 2), Mul16(d16, 3)), b1 = Sub16(Mul16(d07, 3), Mul16(d34, 2));
  const __m128i b2 = Add16(Mul16(d07, 5), d34), b3 = Add16(Mul16(d25, 5), d16);
  const __m128i c0 = Sub16(b2, b1), c1 = Sub16(b3, b0);
  y[0] = Add16(a0, a1);
  y[1] = Add16(Add16(R16(b0), b0), b2);
  y[2] = Add16(Add16(R16(a3), Mul16(a3, 2)), a2);
  y[3] = Sub16(Add16(R16(b1), b1), b3);
  y[4] = Sub16(a0, a1);
  y[5] = Sub16(Add16(Add16(R16(c0), c0), c1), b0);
  y[6] = Sub16(Sub16(a3, R16(a2)), Mul16(a2, 2));
  y[7] = Sub16(Add16(Add16(R16(c1), c1), b1), c0);
  for (int u = 0; u < 8; ++u) y[u] = Normalise16(y[u], u);
}

// ---- 32-bit lanes, exact ----

inline __m128i SignExtend16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// Exact 32-bit arithmetic.
struct Exact {
  static inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
  static inline __m128i Twice(__m128i v) { return _mm_slli_epi32(v, 1); }
  static inline __m128i Thrice(__m128i v) { return Add(Twice(v), v); }
  static inline __m128i Four(__m128i v) { return _mm_slli_epi32(v, 2); }
  static inline __m128i Five(__m128i v) { return Add(Four(v), v); }

  // (v x 27146) >> 16 exactly for v = h 65536 + l: h x 27146 + the high half of l x 27146.
  static inline __m128i R(__m128i v) {
    return Add(_mm_madd_epi16(v, _mm_set1_epi32(27146 << 16)),
               _mm_mulhi_epu16(v, _mm_set1_epi32(27146)));
  }

  // Halving away from zero, kept as 16 bits.
  static inline __m128i Half(__m128i v) {
    const __m128i step = _mm_or_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32(1));
    return SignExtend16(_mm_srai_epi32(Add(v, step), 1));
  }
};

// Low 16 bits of (y x k) >> 16: the high half of l x k plus the low half of h x k.
inline __m128i NormaliseLow16(__m128i y, int k) {
  const __m128i high = _mm_mulhi_epu16(y, _mm_set1_epi32(k));
  const __m128i low = _mm_srli_epi32(
      _mm_mullo_epi16(y, _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(k) << 16))), 16);
  return SignExtend16(_mm_add_epi32(high, low));
}

inline int Factor(int u) {
  if (u == 0 || u == 4) return 46341;
  if (u == 2 || u == 6) return 25080;
  return 12785;
}

// One 32-bit pass over the 8 columns of `lines` 16-bit line registers, in two halves. The
// normalised form keeps the low 16 bits of each product with its factor (the five-line form
// multiplies the outputs taken as 16 bits); the plain form limits to 16 bits.
template <bool FiveLine, bool Normalised>
void WidePass(const __m128i in[8], int lines, __m128i out[8]) {
  __m128i half[2][8];
  for (int h = 0; h < 2; ++h) {
    __m128i x[8];
    for (int i = 0; i < lines; ++i) {
      x[i] = _mm_srai_epi32(
          h == 0 ? _mm_unpacklo_epi16(in[i], in[i]) : _mm_unpackhi_epi16(in[i], in[i]), 16);
    }
    if (FiveLine) FiveLinePass<Exact>(x, half[h]);
    else EightLinePass<Exact>(x, half[h]);
    if (Normalised) {
      for (int u = 0; u < 8; ++u)
        half[h][u] = NormaliseLow16(FiveLine ? SignExtend16(half[h][u]) : half[h][u], Factor(u));
    }
  }
  for (int u = 0; u < 8; ++u) out[u] = _mm_packs_epi32(half[0][u], half[1][u]);
}

template <bool FirstFive, bool SecondFive>
void Forward(const int16_t* in, int16_t* out, int16_t*) {
  __m128i x[8], y[8];
  const int lines = FirstFive ? 5 : 8;
  for (int i = 0; i < lines; ++i) x[i] = LoadRow16(in + 8 * i);
  if (!FirstFive && !SecondFive) EightNarrowNormalised(x, y);
  else WidePass<FirstFive, true>(x, lines, y);
  Transpose8x8(y);
  WidePass<SecondFive, false>(y, SecondFive ? 5 : 8, x);
  for (int i = 0; i < 8; ++i) StoreRow16(out + 8 * i, x[i]);
}

}  // namespace

void FillForwardLevel1Sse2(FdctFn f[4], FdctPairFn pairs[4]) {
  FillForwardWithPairs<Forward<true, true>, Forward<true, false>, Forward<false, true>,
                       Forward<false, false>>(f, pairs);
}

}  // namespace venc
