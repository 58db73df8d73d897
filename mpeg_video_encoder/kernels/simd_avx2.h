// The 16-bit lane operations of simd_sse2.h on 256-bit registers, whose 128-bit halves hold one
// block each; every operation keeps to its half.
#pragma once

#include <immintrin.h>

#include "mpeg_video_encoder/kernels/simd_sse2.h"

namespace venc {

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
  static V ShiftRightLogical(V a, int n) { return _mm256_srli_epi16(a, n); }
  static V Set1x32(int32_t k) { return _mm256_set1_epi32(k); }
  static V MulAdd(V a, V b) { return _mm256_madd_epi16(a, b); }
  static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V ShiftRight32(V a, __m128i n) { return _mm256_sra_epi32(a, n); }
  static V PackSat32(V a, V b) { return _mm256_packs_epi32(a, b); }
};

// Row i of two blocks, the first in the low half.
inline __m256i LoadRowPair16(const int16_t* first, const int16_t* second) {
  return _mm256_set_m128i(LoadRow16(second), LoadRow16(first));
}

}  // namespace venc
