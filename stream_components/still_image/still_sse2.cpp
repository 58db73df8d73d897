// SSE2 forms of the still-image kernels, bit-identical to the plain forms. Rows are written
// with 16-byte stores that the next store overlaps; the last store of a row writes exactly
// the row's remaining bytes, so nothing past the row changes.
#include <emmintrin.h>

#include <cstring>

#include "stream_components/still_image/still_kernels.h"

namespace stillimg {
namespace {

__m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Load8(const std::uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
void Store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The 12 low bytes of v; with `last` nothing beyond them is written.
void Store12(std::uint8_t* p, __m128i v, bool last) {
  if (!last) return Store(p, v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  const int high = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
  std::memcpy(p + 8, &high, 4);
}

// Four pixels as blue, green, red, 0 double words into 12 packed bytes.
__m128i Pack4(__m128i pixels) {
  const __m128i low = _mm_set1_epi64x(0x0000000000FFFFFF),
                next = _mm_set1_epi64x(0x0000FFFFFF000000);
  const __m128i pairs =
      _mm_or_si128(_mm_and_si128(pixels, low), _mm_and_si128(_mm_srli_epi64(pixels, 8), next));
  return _mm_or_si128(_mm_and_si128(pairs, _mm_set_epi32(0, 0, -1, -1)),
                      _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
}

// Sixteen pixels from their blue, green and red bytes into 48 bytes at dst.
void StoreBgr(__m128i b, __m128i g, __m128i r, std::uint8_t* dst, bool last) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
  const __m128i r0Low = _mm_unpacklo_epi8(r, zero), r0High = _mm_unpackhi_epi8(r, zero);
  Store12(dst, Pack4(_mm_unpacklo_epi16(bgLow, r0Low)), false);
  Store12(dst + 12, Pack4(_mm_unpackhi_epi16(bgLow, r0Low)), false);
  Store12(dst + 24, Pack4(_mm_unpacklo_epi16(bgHigh, r0High)), false);
  Store12(dst + 36, Pack4(_mm_unpackhi_epi16(bgHigh, r0High)), last);
}

// Luma plus a chroma term per pixel pair, clamped to bytes.
__m128i AddTerm(__m128i yLow, __m128i yHigh, __m128i term) {
  return _mm_packus_epi16(_mm_add_epi16(yLow, _mm_unpacklo_epi16(term, term)),
                          _mm_add_epi16(yHigh, _mm_unpackhi_epi16(term, term)));
}

__m128i Chroma(const std::uint8_t* p) {
  const __m128i wide = _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128());
  return _mm_slli_epi16(_mm_sub_epi16(wide, _mm_set1_epi16(128)), 2);
}

void RgbRow(const std::uint8_t* src, std::uint8_t* dst, int width) {
  const int blocks = width / kBlockPixels;
  for (int block = 0; block < blocks; ++block, src += kBlockBytes, dst += 3 * kBlockPixels) {
    const __m128i y = Load(src), zero = _mm_setzero_si128();
    const __m128i yLow = _mm_unpacklo_epi8(y, zero), yHigh = _mm_unpackhi_epi8(y, zero);
    const __m128i u = Chroma(src + kCbOffset), v = Chroma(src + kCrOffset);
    const __m128i b = _mm_mulhi_epi16(u, _mm_set1_epi16(kBlueU));
    const __m128i g = _mm_add_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(kGreenU)),
                                    _mm_mulhi_epi16(v, _mm_set1_epi16(kGreenV)));
    const __m128i r = _mm_mulhi_epi16(v, _mm_set1_epi16(kRedV));
    StoreBgr(AddTerm(yLow, yHigh, b), AddTerm(yLow, yHigh, g), AddTerm(yLow, yHigh, r), dst,
             block + 1 == blocks);
  }
}

void GreyRow(const std::uint8_t* src, std::uint8_t* dst, int width) {
  const int blocks = width / kBlockPixels;
  for (int block = 0; block < blocks; ++block, src += kBlockBytes, dst += 3 * kBlockPixels) {
    const __m128i y = Load(src);
    StoreBgr(y, y, y, dst, block + 1 == blocks);
  }
}

// (v + 2 (v >> 3 bytes) + (v >> 6 bytes)) / 4 per byte: two halved pixels from the 15
// bytes of five input pixels, in bytes 0..2 and 6..8, packed into bytes 0..5.
__m128i HalveTwo(const std::uint8_t* p) {
  const __m128i v = Load(p), zero = _mm_setzero_si128();
  const __m128i b = _mm_srli_si128(v, 3), c = _mm_srli_si128(v, 6);
  auto sum = [&](auto unpack) {
    const __m128i twice = _mm_slli_epi16(unpack(b, zero), 1);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(unpack(v, zero), twice), unpack(c, zero)), 2);
  };
  const __m128i r =
      _mm_packus_epi16(sum([](__m128i x, __m128i z) { return _mm_unpacklo_epi8(x, z); }),
                       sum([](__m128i x, __m128i z) { return _mm_unpackhi_epi8(x, z); }));
  return _mm_or_si128(_mm_and_si128(r, _mm_set_epi32(0, 0, 0, 0x00FFFFFF)),
                      _mm_and_si128(_mm_srli_si128(r, 3), _mm_set_epi32(0, 0, 0xFFFF, 0xFF000000)));
}

void HalveRow(const std::uint8_t* src, int width, std::uint8_t* dst) {
  const int count = width / 2;
  for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((3 * src[c] + src[3 + c]) >> 2);
  int k = 1;
  // Four pixels a step; the loads and stores stay inside the row.
  for (; k + 6 <= count; k += 4) {
    const __m128i pair1 = HalveTwo(src + 6 * k - 3), pair2 = HalveTwo(src + 6 * k + 9);
    Store(dst + 3 * k, _mm_or_si128(pair1, _mm_slli_si128(pair2, 6)));
  }
  for (; k < count; ++k) HalvePixel(src + 6 * k, dst + 3 * k);
}

void SmoothRows(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                std::uint8_t* dst, std::size_t count) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i va = Load(a + i), vb = Load(b + i), vc = Load(c + i);
    auto half = [&](__m128i x, __m128i y, __m128i z) {
      return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_slli_epi16(y, 1)), z), 2);
    };
    const __m128i low =
        half(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(vc, zero));
    const __m128i high =
        half(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(vc, zero));
    Store(dst + i, _mm_packus_epi16(low, high));
  }
  kPlainStill.smoothRows(a + i, b + i, c + i, dst + i, count - i);
}

void BlendRows(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, std::size_t count,
               int fraction) {
  const __m128i zero = _mm_setzero_si128(), f = _mm_set1_epi16(static_cast<short>(fraction));
  // a + floor(2 (b - a) f / 65536), which is floor((b - a) f / 32768).
  auto blend = [&](__m128i x, __m128i y) {
    return _mm_add_epi16(x, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(y, x), 1), f));
  };
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i va = Load(a + i), vb = Load(b + i);
    Store(dst + i,
          _mm_packus_epi16(blend(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero)),
                           blend(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero))));
  }
  kPlainStill.blendRows(a + i, b + i, dst + i, count - i, fraction);
}

}  // namespace

const StillKernels kSse2Still = {EachRow<RgbRow>, EachRow<GreyRow>, HalveRow, SmoothRows,
                                 BlendRows};

}  // namespace stillimg
