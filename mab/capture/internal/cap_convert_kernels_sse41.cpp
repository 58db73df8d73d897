// The SSE4.1 form of the 32-bit RGB row pair: four pixel pairs per step in 32-bit lanes, the
// same products, rounding and arithmetic shifts as the plain form, so the bytes match.
#include <smmintrin.h>

#include <cstring>

#include "mab/capture/internal/cap_convert_kernels.h"

namespace capconv {
namespace {

struct Channels {
  __m128i r, g, b;
};

inline Channels Split(const uint8_t* p) {
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i mask = _mm_set1_epi32(0xFF);
  return {_mm_and_si128(_mm_srli_epi32(px, 16), mask), _mm_and_si128(_mm_srli_epi32(px, 8), mask),
          _mm_and_si128(px, mask)};
}

inline __m128i Weigh(const Channels& c, const __m128i* k) {
  return _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(c.r, k[0]), _mm_mullo_epi32(c.g, k[1])),
                       _mm_mullo_epi32(c.b, k[2]));
}

// Eight 32-bit results to eight bytes, keeping the low 8 bits of each.
inline void StoreBytes(uint8_t* out, __m128i lo, __m128i hi, int count) {
  const __m128i mask = _mm_set1_epi32(0xFF);
  const __m128i words = _mm_packus_epi32(_mm_and_si128(lo, mask), _mm_and_si128(hi, mask));
  const __m128i bytes = _mm_packus_epi16(words, words);
  if (count == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  } else {
    const int word = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &word, 4);
  }
}

inline __m128i Luma(const Channels& c, const __m128i* k, __m128i round, __m128i offset) {
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(Weigh(c, k), round), 22), offset);
}

// Sums of horizontal neighbours of both rows: four pixels each of a and b give four pairs.
inline __m128i PairSums(__m128i upperA, __m128i lowerA, __m128i upperB, __m128i lowerB) {
  return _mm_hadd_epi32(_mm_add_epi32(upperA, lowerA), _mm_add_epi32(upperB, lowerB));
}

}  // namespace

void Rgb32RowPairSse41(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                       uint8_t* u, uint8_t* v, int pairs, const int32_t* coeffs, int lumaOffset) {
  __m128i k[9];
  for (int i = 0; i < 9; ++i) k[i] = _mm_set1_epi32(coeffs[i]);
  const __m128i lumaRound = _mm_set1_epi32(1 << 21), chromaRound = _mm_set1_epi32(1 << 22);
  const __m128i offset = _mm_set1_epi32(lumaOffset), bias = _mm_set1_epi32(128);
  int i = 0;
  for (; i + 4 <= pairs; i += 4) {
    const Channels ua = Split(upper + 8 * i), ub = Split(upper + 8 * i + 16);
    const Channels la = Split(lower + 8 * i), lb = Split(lower + 8 * i + 16);
    StoreBytes(yUpper + 2 * i, Luma(ua, k, lumaRound, offset), Luma(ub, k, lumaRound, offset), 8);
    StoreBytes(yLower + 2 * i, Luma(la, k, lumaRound, offset), Luma(lb, k, lumaRound, offset), 8);
    const Channels sums{PairSums(ua.r, la.r, ub.r, lb.r), PairSums(ua.g, la.g, ub.g, lb.g),
                        PairSums(ua.b, la.b, ub.b, lb.b)};
    const __m128i cu =
        _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(Weigh(sums, k + 3), chromaRound), 24), bias);
    const __m128i cv =
        _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(Weigh(sums, k + 6), chromaRound), 24), bias);
    StoreBytes(u + i, cu, cu, 4);
    StoreBytes(v + i, cv, cv, 4);
  }
  Rgb32RowPairPlain(upper + 8 * i, lower + 8 * i, yUpper + 2 * i, yLower + 2 * i, u + i, v + i,
                    pairs - i, coeffs, lumaOffset);
}

}  // namespace capconv
