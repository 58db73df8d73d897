// SSE2 form of the halving: evens and odds of each pair of groups split with masks and packs,
// the odd sample before each even carried across groups, two pavgb steps.
#include <emmintrin.h>

#include <cstddef>

#include "quintaloom/internal/frame_kernels.h"

namespace quint {
namespace {

struct EvenOdd {
  __m128i even, odd;
};

EvenOdd Split(__m128i a, __m128i b) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  return {_mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)),
          _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8))};
}

__m128i Filter(EvenOdd s, __m128i before) {
  return _mm_avg_epu8(s.even, _mm_avg_epu8(before, s.odd));
}

void HalveLine(const std::uint8_t* in, std::uint8_t* out, int pairs) {
  // Byte 0 of the luma carry, bytes 0 and 8 (Cb, Cr) of the chroma carry: x[-1] = x[0] at first.
  __m128i lumaCarry = _mm_setzero_si128(), chromaCarry = _mm_setzero_si128();
  for (int k = 0; k < pairs; ++k, in += 64, out += 32) {
    const EvenOdd y = Split(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32)));
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 48));
    // Cb of both groups in the low half of each input, Cr in the high half.
    const EvenOdd c = Split(_mm_unpacklo_epi64(c0, c1), _mm_unpackhi_epi64(c0, c1));
    if (k == 0) {
      lumaCarry = _mm_and_si128(y.even, _mm_cvtsi32_si128(0xFF));
      chromaCarry = _mm_and_si128(c.even, _mm_set_epi32(0, 0xFF, 0, 0xFF));
    }
    const __m128i yBefore = _mm_or_si128(_mm_slli_si128(y.odd, 1), lumaCarry);
    const __m128i cBefore = _mm_or_si128(_mm_slli_epi64(c.odd, 8), chromaCarry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Filter(y, yBefore));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), Filter(c, cBefore));
    lumaCarry = _mm_srli_si128(y.odd, 15);
    chromaCarry = _mm_srli_epi64(c.odd, 56);
  }
}

void Halve(const std::uint8_t* src, std::uint8_t* dst, int srcWidth, int lines) {
  if (srcWidth <= 0 || srcWidth % 32 != 0 || lines <= 0) return;
  for (int line = 0; line < lines; ++line)
    HalveLine(src + std::size_t(line) * 2 * srcWidth, dst + std::size_t(line) * srcWidth,
              srcWidth / 32);
}

}  // namespace

HalveFn HalveSse2() { return Halve; }

}  // namespace quint
