// The SSE2 forms of the packed 4:2:2 row pairs: eight pixel pairs per step, the luma and chroma
// bytes split by masks and shifts, chroma averaged in 16 bits so it truncates like the plain form.
#include <emmintrin.h>

#include "mab/capture/internal/cap_convert_kernels.h"

namespace capconv {
namespace {

// kLumaHigh: the luma bytes are the odd ones (UYVY) rather than the even ones (YUY2).
template <bool kLumaHigh>
inline __m128i LumaWords(__m128i packed) {
  return kLumaHigh ? _mm_srli_epi16(packed, 8) : _mm_and_si128(packed, _mm_set1_epi16(0xFF));
}

template <bool kLumaHigh>
inline __m128i ChromaWords(__m128i packed) {
  return kLumaHigh ? _mm_and_si128(packed, _mm_set1_epi16(0xFF)) : _mm_srli_epi16(packed, 8);
}

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <bool kLumaHigh>
void StoreLuma(const uint8_t* row, uint8_t* out) {
  const __m128i luma =
      _mm_packus_epi16(LumaWords<kLumaHigh>(Load(row)), LumaWords<kLumaHigh>(Load(row + 16)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), luma);
}

// Average of the two rows' chroma words, U and V alternating.
template <bool kLumaHigh>
inline __m128i ChromaMean(const uint8_t* upper, const uint8_t* lower) {
  const __m128i sum =
      _mm_add_epi16(ChromaWords<kLumaHigh>(Load(upper)), ChromaWords<kLumaHigh>(Load(lower)));
  return _mm_srli_epi16(sum, 1);
}

template <bool kLumaHigh, class PlainFn>
void PackedRowPair(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                   uint8_t* u, uint8_t* v, int pairs, PlainFn plain) {
  const __m128i lowBytes = _mm_set1_epi16(0xFF);
  int i = 0;
  for (; i + 8 <= pairs; i += 8) {
    const uint8_t* up = upper + 4 * i;
    const uint8_t* lo = lower + 4 * i;
    StoreLuma<kLumaHigh>(up, yUpper + 2 * i);
    StoreLuma<kLumaHigh>(lo, yLower + 2 * i);
    const __m128i uv =
        _mm_packus_epi16(ChromaMean<kLumaHigh>(up, lo), ChromaMean<kLumaHigh>(up + 16, lo + 16));
    const __m128i uBytes = _mm_packus_epi16(_mm_and_si128(uv, lowBytes), _mm_setzero_si128());
    const __m128i vBytes = _mm_packus_epi16(_mm_srli_epi16(uv, 8), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i), uBytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i), vBytes);
  }
  plain(upper + 4 * i, lower + 4 * i, yUpper + 2 * i, yLower + 2 * i, u + i, v + i, pairs - i);
}

}  // namespace

void Yuy2RowPairSse2(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                     uint8_t* u, uint8_t* v, int pairs) {
  PackedRowPair<false>(upper, lower, yUpper, yLower, u, v, pairs, &Yuy2RowPairPlain);
}

void UyvyRowPairSse2(const uint8_t* upper, const uint8_t* lower, uint8_t* yUpper, uint8_t* yLower,
                     uint8_t* u, uint8_t* v, int pairs) {
  PackedRowPair<true>(upper, lower, yUpper, yLower, u, v, pairs, &UyvyRowPairPlain);
}

}  // namespace capconv
