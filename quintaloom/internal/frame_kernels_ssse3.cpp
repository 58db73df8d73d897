// SSSE3 form of the 720-to-320 scaler: a line is split into padded planes; every 16 outputs
// come from 36 source samples, gathered in (left, right) pairs with pshufb and weighted with
// pmaddubsw; the planes are then regrouped.
#include <tmmintrin.h>

#include <cstddef>
#include <cstring>

#include "quintaloom/internal/frame_kernels.h"

namespace quint {
namespace {

// Sample pairs (9i/4, 9i/4 + 1) of outputs 0-7 and 8-15 of a block, from the three 16-byte
// loads at 0, 16 and 32; -128 gives zero.
const __m128i kLowFromA = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, -128);
const __m128i kLowFromB = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                        -128, -128, -128, -128, -128, 0);
const __m128i kHighFromB =
    _mm_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, -128, -128, -128);
const __m128i kHighFromC = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                         -128, -128, -128, 0, 1, 2);
const __m128i kWeights = _mm_setr_epi8(4, 0, 3, 1, 2, 2, 1, 3, 4, 0, 3, 1, 2, 2, 1, 3);

__m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

__m128i Weighted(__m128i pairs) {
  const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(pairs, kWeights), _mm_set1_epi16(2));
  return _mm_srli_epi16(sum, 2);
}

// `blocks` blocks of 16 outputs; the row holds 36 x blocks + 12 readable samples.
void ScaleRow(const std::uint8_t* row, std::uint8_t* out, int blocks) {
  for (int b = 0; b < blocks; ++b, row += 36, out += 16) {
    const __m128i a = Load(row), bb = Load(row + 16), c = Load(row + 32);
    const __m128i low =
        _mm_or_si128(_mm_shuffle_epi8(a, kLowFromA), _mm_shuffle_epi8(bb, kLowFromB));
    const __m128i high =
        _mm_or_si128(_mm_shuffle_epi8(bb, kHighFromB), _mm_shuffle_epi8(c, kHighFromC));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(Weighted(low), Weighted(high)));
  }
}

void Scale320(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int lines) {
  alignas(16) std::uint8_t y[736] = {}, cb[384] = {}, cr[384] = {};
  alignas(16) std::uint8_t outY[320], outCb[160], outCr[160];
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* in = src + std::size_t(line) * srcStride;
    for (int g = 0; g < 45; ++g, in += 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 16 * g), Load(in));
      const __m128i chroma = Load(in + 16);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + 8 * g), chroma);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + 8 * g), _mm_unpackhi_epi64(chroma, chroma));
    }
    ScaleRow(y, outY, 20);
    ScaleRow(cb, outCb, 10);
    ScaleRow(cr, outCr, 10);
    std::uint8_t* out = dst + std::size_t(line) * dstStride;
    for (int g = 0; g < 20; ++g, out += 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Load(outY + 16 * g));
      std::memcpy(out + 16, outCb + 8 * g, 8);
      std::memcpy(out + 24, outCr + 8 * g, 8);
    }
  }
}

}  // namespace

Scale320Fn Scale320Ssse3() { return Scale320; }

}  // namespace quint
