// SSE2 inverse transforms: the table-driven kernels of levels 1 and 2 and the level-3 fast
// transform, for every code.
#include "mpeg_video_encoder/kernels/idct_passes_sse2.h"
#include "mpeg_video_encoder/kernels/simd_sse2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

// Weights of the even-numbered outputs 2m (m = 0..3) for inputs 0..7 in pairs.
struct DecimatingWeights {
  __m128i pair[4][4];  // [m][(w0, w1), (w2, w3), (w4, w5), (w6, w7)]
};

template <class W>
DecimatingWeights MakeDecimatingWeights(W w) {
  DecimatingWeights r;
  for (int m = 0; m < 4; ++m) {
    for (int p = 0; p < 4; ++p)
      r.pair[m][p] = WeightPair<Lanes128>(w(2 * m, 2 * p), w(2 * m, 2 * p + 1));
  }
  return r;
}

// out[m] = (sum of c[j] w(2m, j) + round) >> shift, low 16 bits, m = 0..3.
void DecimatingPass(const __m128i c[8], const DecimatingWeights& w, int32_t round, int shift,
                    __m128i out[4]) {
  const __m128i r = _mm_set1_epi32(round);
  const __m128i sh = _mm_cvtsi32_si128(shift);
  __m128i p[2][4];
  for (int k = 0; k < 4; ++k) {
    p[0][k] = _mm_unpacklo_epi16(c[2 * k], c[2 * k + 1]);
    p[1][k] = _mm_unpackhi_epi16(c[2 * k], c[2 * k + 1]);
  }
  for (int m = 0; m < 4; ++m) {
    __m128i half[2];
    for (int h = 0; h < 2; ++h) {
      __m128i sum = r;
      for (int k = 0; k < 4; ++k) sum = _mm_add_epi32(sum, _mm_madd_epi16(p[h][k], w.pair[m][k]));
      sum = _mm_sra_epi32(sum, sh);
      half[h] = _mm_srai_epi32(_mm_slli_epi32(sum, 16), 16);
    }
    out[m] = _mm_packs_epi32(half[0], half[1]);
  }
}

void LoadTransposed(const int16_t* p, __m128i c[8]) {
  for (int i = 0; i < 8; ++i) c[i] = LoadRow16(p + 8 * i);
  Transpose8x8(c);
}

// ---- levels 1 and 2, code 8 ----

template <bool MmxOrder>
void Inverse8(const int16_t* coef, int16_t* out, const int16_t* table, int16_t*) {
  static const int kMmxColumn[8] = {0, 2, 1, 3, 4, 6, 5, 7};
  const RowWeights<Lanes128> w = MakeWeights<Lanes128>(
      [table](int n, int j) { return table[n * 8 + (MmxOrder ? kMmxColumn[j] : j)]; });
  __m128i c[8], t[8];
  LoadTransposed(coef, c);
  RowPass<Lanes128, false>(c, w, 1 << 12, 13, t);
  Transpose8x8(t);
  RowPass<Lanes128, false>(t, w, 1 << 18, 19, c);
  Transpose8x8(c);
  for (int i = 0; i < 8; ++i) StoreRow16(out + 8 * i, c[i]);
}

// Codes 4, 6 and 7: decimating rows on 8 lines, then on the 4 resulting lines decimating rows
// (code 4) or full rows (codes 6 and 7; code 7 hands its result back transposed).
template <bool MmxOrder, int Code>
void InverseDecimated(const int16_t* coef, int16_t* out, const int16_t* table, int16_t*) {
  static const int kMmxColumn[8] = {0, 2, 1, 3, 4, 6, 5, 7};
  auto weight = [table](int n, int j) { return table[n * 8 + (MmxOrder ? kMmxColumn[j] : j)]; };
  __m128i c[8], t[8];
  LoadTransposed(coef, c);
  DecimatingPass(c, MakeDecimatingWeights(weight), 1 << 12, 13, t);
  for (int i = 4; i < 8; ++i) t[i] = _mm_setzero_si128();
  Transpose8x8(t);  // t[j]: input j of the 4 new lines in lanes 0..3
  if (Code == 4) {
    DecimatingPass(t, MakeDecimatingWeights(weight), 1 << 18, 19, c);
    for (int i = 4; i < 8; ++i) c[i] = _mm_setzero_si128();
    Transpose8x8(c);
    for (int m = 0; m < 4; ++m) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * m), c[m]);
    return;
  }
  RowPass<Lanes128, false>(t, MakeWeights<Lanes128>(weight), 1 << 18, 19,
                           c);  // c[k]: output k of the 4 lines
  if (Code == 7) {
    for (int k = 0; k < 8; ++k) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * k), c[k]);
    return;
  }
  Transpose8x8(c);
  for (int m = 0; m < 4; ++m) StoreRow16(out + 8 * m, c[m]);
}

// ---- level 3 ----

template <int RowStep, int ColStep>
void FastInverse(const int16_t* coef, int16_t* out, const int16_t*, int16_t*) {
  __m128i c[8], y[8];
  for (int i = 0; i < 8; ++i) c[i] = LoadRow16(coef + 8 * i);
  FastFull<Lanes128>(c, y);
  for (int r = 0; r < 8; r += RowStep) {
    if (ColStep == 1) {
      StoreRow16(out, y[r]);
      out += 8;
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), EvenLanes(y[r]));
      out += 4;
    }
  }
}

}  // namespace

void FillInverseTableSse2(IdctFn f[4], IdctPairFn pairs[4], bool mmxOrder) {
  if (mmxOrder) {
    FillInverseWithPairs<InverseDecimated<true, 4>, InverseDecimated<true, 6>,
                         InverseDecimated<true, 7>, Inverse8<true>>(f, pairs);
  } else {
    FillInverseWithPairs<InverseDecimated<false, 4>, InverseDecimated<false, 6>,
                         InverseDecimated<false, 7>, Inverse8<false>>(f, pairs);
  }
}

void FillInverseFastSse2(IdctFn f[4], IdctPairFn pairs[4]) {
  FillInverseWithPairs<FastInverse<2, 2>, FastInverse<2, 1>, FastInverse<1, 2>, FastInverse<1, 1>>(
      f, pairs);
}

}  // namespace venc
