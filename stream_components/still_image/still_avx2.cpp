// AVX2 forms of the row-wise still-image kernels, bit-identical to the plain forms. Unpacking
// and packing both work within 128-bit lanes, so the bytes come back in order.
#include <immintrin.h>

#include "stream_components/still_image/still_kernels.h"

namespace stillimg {
namespace {

__m256i Load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
void Store(std::uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Works on 32 bytes a step, each step widening them to two registers of 16-bit sums and packing
// them back to bytes.
void SmoothRows(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                std::uint8_t* dst, std::size_t count) {
  const __m256i zero = _mm256_setzero_si256();
  auto quarter = [](__m256i x, __m256i y, __m256i z) {
    // The largest sum, 255 + 2 x 255 + 255 = 1020, fits 16 bits, and a quarter of it is at most
    // 255, so the later pack never saturates.
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_slli_epi16(y, 1)), z), 2);
  };
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i va = Load(a + i), vb = Load(b + i), vc = Load(c + i);
    const __m256i low = quarter(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero),
                                _mm256_unpacklo_epi8(vc, zero));
    const __m256i high = quarter(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero),
                                 _mm256_unpackhi_epi8(vc, zero));
    Store(dst + i, _mm256_packus_epi16(low, high));
  }
  // The SSE2 form finishes the under 32 bytes left, and its own tail goes to the plain form. A row
  // of 2160 bytes takes 67 steps here and leaves 16.
  kSse2Still.smoothRows(a + i, b + i, c + i, dst + i, count - i);
}

void BlendRows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, std::size_t count,
               int fraction) {
  // A fraction below 32768 stays positive as a signed 16-bit factor, which the signed multiply
  // below relies on.
  const __m256i zero = _mm256_setzero_si256(), f = _mm256_set1_epi16(static_cast<short>(fraction));
  auto blend = [&](__m256i x, __m256i y) {
    // Doubling the difference makes the high half of the product equal a shift by 15, rounded
    // down. From 10 to 7 at 16384: -6 x 16384 / 65536 is -1.5, floored to -2, giving 8.
    return _mm256_add_epi16(x, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(y, x), 1), f));
  };
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i va = Load(a + i), vb = Load(b + i);
    Store(dst + i, _mm256_packus_epi16(
                       blend(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero)),
                       blend(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero))));
  }
  kSse2Still.blendRows(a + i, b + i, dst + i, count - i, fraction);
}

}  // namespace

// Built on the first call; the three row conversions without a 32-byte form here are copied from
// kSse2Still.
const StillKernels& Avx2Still() {
  static const StillKernels kernels = {kSse2Still.rgbRows, kSse2Still.greyRows, kSse2Still.halveRow,
                                       SmoothRows, BlendRows};
  return kernels;
}

}  // namespace stillimg
