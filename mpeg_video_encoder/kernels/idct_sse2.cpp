// SSE2 inverse transforms: the table-driven kernels of levels 1 and 2 and the level-3 fast
// transform, for every code.
#include "mpeg_video_encoder/kernels/simd_sse2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

inline __m128i Pair(int a, int b) {
  return _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// Weights of outputs 0..3 for inputs 0..7; outputs 7 - n follow from the odd symmetry.
struct RowWeights {
  __m128i even[4][2];  // (w0, w2), (w4, w6)
  __m128i odd[4][2];   // (w1, w3), (w5, w7)
};

template <class W>
RowWeights MakeWeights(W w) {
  RowWeights r;
  for (int n = 0; n < 4; ++n) {
    r.even[n][0] = Pair(w(n, 0), w(n, 2)), r.even[n][1] = Pair(w(n, 4), w(n, 6));
    r.odd[n][0] = Pair(w(n, 1), w(n, 3)), r.odd[n][1] = Pair(w(n, 5), w(n, 7));
  }
  return r;
}

// c[j]: input j of every line (lanes = lines); out[n]: output n of every line. Sums wrap in
// 32 bits; `round` is added before the arithmetic shift; Saturate picks saturation or the low
// 16 bits.
template <bool Saturate>
void RowPass(const __m128i c[8], const RowWeights& w, int32_t round, int shift, __m128i out[8]) {
  const __m128i r = _mm_set1_epi32(round);
  const __m128i sh = _mm_cvtsi32_si128(shift);
  const __m128i p[2][4] = {
      {_mm_unpacklo_epi16(c[0], c[2]), _mm_unpacklo_epi16(c[4], c[6]), _mm_unpacklo_epi16(c[1], c[3]), _mm_unpacklo_epi16(c[5], c[7])},
      {_mm_unpackhi_epi16(c[0], c[2]), _mm_unpackhi_epi16(c[4], c[6]), _mm_unpackhi_epi16(c[1], c[3]), _mm_unpackhi_epi16(c[5], c[7])}};
  for (int n = 0; n < 4; ++n) {
    __m128i sum[2], dif[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i e = _mm_add_epi32(_mm_madd_epi16(p[h][0], w.even[n][0]), _mm_madd_epi16(p[h][1], w.even[n][1]));
      const __m128i o = _mm_add_epi32(_mm_madd_epi16(p[h][2], w.odd[n][0]), _mm_madd_epi16(p[h][3], w.odd[n][1]));
      sum[h] = _mm_sra_epi32(_mm_add_epi32(_mm_add_epi32(e, o), r), sh);
      dif[h] = _mm_sra_epi32(_mm_add_epi32(_mm_sub_epi32(e, o), r), sh);
      if (!Saturate) {
        sum[h] = _mm_srai_epi32(_mm_slli_epi32(sum[h], 16), 16);
        dif[h] = _mm_srai_epi32(_mm_slli_epi32(dif[h], 16), 16);
      }
    }
    out[n] = _mm_packs_epi32(sum[0], sum[1]);
    out[7 - n] = _mm_packs_epi32(dif[0], dif[1]);
  }
}

// Weights of the even-numbered outputs 2m (m = 0..3) for inputs 0..7 in pairs.
struct DecimatingWeights {
  __m128i pair[4][4];  // [m][(w0, w1), (w2, w3), (w4, w5), (w6, w7)]
};

template <class W>
DecimatingWeights MakeDecimatingWeights(W w) {
  DecimatingWeights r;
  for (int m = 0; m < 4; ++m) {
    for (int p = 0; p < 4; ++p) r.pair[m][p] = Pair(w(2 * m, 2 * p), w(2 * m, 2 * p + 1));
  }
  return r;
}

// out[m] = (sum of c[j] w(2m, j) + round) >> shift, low 16 bits, m = 0..3.
void DecimatingPass(const __m128i c[8], const DecimatingWeights& w, int32_t round, int shift, __m128i out[4]) {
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
  const RowWeights w = MakeWeights([table](int n, int j) { return table[n * 8 + (MmxOrder ? kMmxColumn[j] : j)]; });
  __m128i c[8], t[8];
  LoadTransposed(coef, c);
  RowPass<false>(c, w, 1 << 12, 13, t);
  Transpose8x8(t);
  RowPass<false>(t, w, 1 << 18, 19, c);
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
  RowPass<false>(t, MakeWeights(weight), 1 << 18, 19, c);  // c[k]: output k of the 4 lines
  if (Code == 7) {
    for (int k = 0; k < 8; ++k) _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * k), c[k]);
    return;
  }
  Transpose8x8(c);
  for (int m = 0; m < 4; ++m) StoreRow16(out + 8 * m, c[m]);
}

// ---- level 3 ----

inline __m128i Add(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
// Rounded high half: the truncated one plus the top bit of the low half.
inline __m128i Mul(__m128i v, int i) {
  const __m128i k = _mm_set1_epi16(kFastCos[i]);
  return _mm_add_epi16(_mm_mulhi_epi16(v, k), _mm_srli_epi16(_mm_mullo_epi16(v, k), 15));
}

// The plain model's column pass on all 8 columns at once: in[u] is line u, taken as 4 in + 2.
void FastColumns(const __m128i in[8], __m128i y[8]) {
  __m128i t[8];
  for (int u = 0; u < 8; ++u) t[u] = Add(Add(Add(in[u], in[u]), Add(in[u], in[u])), _mm_set1_epi16(2));
  const __m128i a0 = Mul(t[0], 4), a4 = Mul(t[4], 4);
  const __m128i p = Add(a0, a4), m = Sub(a0, a4);
  const __m128i e2 = Add(Mul(t[2], 2), Mul(t[6], 6));
  const __m128i e6 = Sub(Mul(t[2], 6), Mul(t[6], 2));
  const __m128i even[4] = {Add(p, e2), Add(m, e6), Sub(m, e6), Sub(p, e2)};
  const __m128i odd[4] = {
      Add(Add(Mul(t[1], 1), Mul(t[3], 3)), Add(Mul(t[5], 5), Mul(t[7], 7))),
      Sub(Sub(Mul(t[1], 3), Mul(t[3], 7)), Add(Mul(t[5], 1), Mul(t[7], 5))),
      Add(Sub(Mul(t[1], 5), Mul(t[3], 1)), Add(Mul(t[5], 7), Mul(t[7], 3))),
      Add(Sub(Mul(t[1], 7), Mul(t[3], 5)), Sub(Mul(t[5], 3), Mul(t[7], 1)))};
  const __m128i round = _mm_set1_epi16(16);
  for (int n = 0; n < 4; ++n) {
    y[n] = _mm_srai_epi16(Add(Add(even[n], odd[n]), round), 5);
    y[7 - n] = _mm_srai_epi16(Add(Sub(even[n], odd[n]), round), 5);
  }
}

void FastFull(const int16_t* coef, __m128i y[8]) {
  static const RowWeights w = MakeWeights([](int x, int v) { return FastRowWeight(x, v); });
  __m128i c[8], t[8];
  LoadTransposed(coef, c);
  RowPass<true>(c, w, 0, 13, t);
  Transpose8x8(t);
  FastColumns(t, y);
}

template <int RowStep, int ColStep>
void FastInverse(const int16_t* coef, int16_t* out, const int16_t*, int16_t*) {
  __m128i y[8];
  FastFull(coef, y);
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

void FillInverseTableSse2(IdctFn f[4], bool mmxOrder) {
  if (mmxOrder) {
    f[0] = InverseDecimated<true, 4>, f[1] = InverseDecimated<true, 6>;
    f[2] = InverseDecimated<true, 7>, f[3] = Inverse8<true>;
  } else {
    f[0] = InverseDecimated<false, 4>, f[1] = InverseDecimated<false, 6>;
    f[2] = InverseDecimated<false, 7>, f[3] = Inverse8<false>;
  }
}

void FillInverseFastSse2(IdctFn f[4]) {
  f[0] = FastInverse<2, 2>;
  f[1] = FastInverse<2, 1>;
  f[2] = FastInverse<1, 2>;
  f[3] = FastInverse<1, 1>;
}

}  // namespace venc
