// Small SSE2 helpers shared by the kernels of this folder.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace venc {

inline __m128i LoadRow16(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreRow16(int16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The 16-bit lane operations the transforms use, for registers of one width; the AVX2 forms
// bring their own for 256-bit registers, whose halves then hold one block each.
struct Lanes128 {
  using V = __m128i;
  static V Set1(int16_t k) { return _mm_set1_epi16(k); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V AddSat(V a, V b) { return _mm_adds_epi16(a, b); }
  static V SubSat(V a, V b) { return _mm_subs_epi16(a, b); }
  static V MulHigh(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V MulLow(V a, V b) { return _mm_mullo_epi16(a, b); }
  static V ShiftRight(V a, int n) { return _mm_srai_epi16(a, n); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Unpack16Low(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V Unpack16High(V a, V b) { return _mm_unpackhi_epi16(a, b); }
  static V Unpack32Low(V a, V b) { return _mm_unpacklo_epi32(a, b); }
  static V Unpack32High(V a, V b) { return _mm_unpackhi_epi32(a, b); }
  static V Unpack64Low(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V Unpack64High(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  static V ShiftRightLogical(V a, int n) { return _mm_srli_epi16(a, n); }
  // 32-bit lanes, for the inverse transforms' products.
  static V Set1x32(int32_t k) { return _mm_set1_epi32(k); }
  static V MulAdd(V a, V b) { return _mm_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
  static V ShiftRight32(V a, __m128i n) { return _mm_sra_epi32(a, n); }
  static V PackSat32(V a, V b) { return _mm_packs_epi32(a, b); }
};

// r[i] becomes column i of the 8 x 8 block whose rows were r[0..7] (per 128-bit half).
template <class L>
inline void TransposeLanes(typename L::V r[8]) {
  using V = typename L::V;
  const V a0 = L::Unpack16Low(r[0], r[1]), a1 = L::Unpack16High(r[0], r[1]);
  const V a2 = L::Unpack16Low(r[2], r[3]), a3 = L::Unpack16High(r[2], r[3]);
  const V a4 = L::Unpack16Low(r[4], r[5]), a5 = L::Unpack16High(r[4], r[5]);
  const V a6 = L::Unpack16Low(r[6], r[7]), a7 = L::Unpack16High(r[6], r[7]);
  const V b0 = L::Unpack32Low(a0, a2), b1 = L::Unpack32High(a0, a2);
  const V b2 = L::Unpack32Low(a1, a3), b3 = L::Unpack32High(a1, a3);
  const V b4 = L::Unpack32Low(a4, a6), b5 = L::Unpack32High(a4, a6);
  const V b6 = L::Unpack32Low(a5, a7), b7 = L::Unpack32High(a5, a7);
  r[0] = L::Unpack64Low(b0, b4), r[1] = L::Unpack64High(b0, b4);
  r[2] = L::Unpack64Low(b1, b5), r[3] = L::Unpack64High(b1, b5);
  r[4] = L::Unpack64Low(b2, b6), r[5] = L::Unpack64High(b2, b6);
  r[6] = L::Unpack64Low(b3, b7), r[7] = L::Unpack64High(b3, b7);
}

inline void Transpose8x8(__m128i r[8]) { TransposeLanes<Lanes128>(r); }

// The even-numbered 16-bit lanes of v in the low four lanes.
inline __m128i EvenLanes(__m128i v) {
  const __m128i even = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
  return _mm_packs_epi32(even, even);
}

}  // namespace venc
