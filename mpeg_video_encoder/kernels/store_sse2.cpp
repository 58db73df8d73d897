// SSE2 pixel-store kernels: one row of 8 or 4 values per step with unsigned saturation; level 1
// widths other than 4 and 8 use the plain code.
#include <emmintrin.h>

#include <cstring>

#include "mpeg_video_encoder/kernels/store_forms.h"

namespace venc {
namespace {

// The narrow load reads four values, 8 bytes, and zeroes the rest, so it does not read past a
// 4-wide row.
inline __m128i LoadRow(const int16_t* p, int width) {
  if (width == 8) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void StorePixels(uint8_t* dst, __m128i words, int width) {
  // packus clamps signed words to 0..255, turning -3 into 0 and 300 into 255. Both halves hold the
  // same pixels, and only the low one is used.
  const __m128i bytes = _mm_packus_epi16(words, words);
  if (width == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), bytes);
  } else {
    const int32_t four = _mm_cvtsi128_si32(bytes);
    // memcpy writes exactly four bytes and places no alignment demand on dst.
    std::memcpy(dst, &four, 4);
  }
}

// The prediction plus residual saturates in 16 bits first; the clamp to 0..255 makes it exact.
template <bool Mmx>
void Store(const int16_t* src, uint8_t* dst, int width, int rows, int32_t dstStride) {
  if (Mmx) width = StoreWidthMmx(width);
  // Only the level-1 form gets here with another width; level 1 of the plain code keeps that width
  // as it is.
  if (width != 8 && width != 4) return StoreKernelsPlain(1).store(src, dst, width, rows, dstStride);
  for (int r = 0; r < rows; ++r, src += width, dst += dstStride)
    StorePixels(dst, LoadRow(src, width), width);
}

template <bool Mmx>
void StoreRows8(const int16_t* src, uint8_t* dst, int width, int rows, int32_t dstStride) {
  if (Mmx) width = StoreWidthMmx(width);
  if (width != 8 && width != 4)
    return StoreKernelsPlain(1).storeRows8(src, dst, width, rows, dstStride);
  // The source step stays 8 even when just 4 values of a row are stored.
  for (int r = 0; r < rows; ++r, src += 8, dst += dstStride)
    StorePixels(dst, LoadRow(src, width), width);
}

template <bool Mmx>
void AddStore(const int16_t* pred, uint8_t* dst, int width, int rows, int32_t dstStride,
              const int16_t* res) {
  if (Mmx) width = StoreWidthMmx(width);
  if (width != 8 && width != 4) {
    return StoreKernelsPlain(1).addStore(pred, dst, width, rows, dstStride, res);
  }
  for (int r = 0; r < rows; ++r, pred += 8, res += width, dst += dstStride) {
    // For 30000 + 10000 the sum stops at 32767 and packs to 255, the same pixel the exact 40000
    // would give.
    StorePixels(dst, _mm_adds_epi16(LoadRow(pred, width), LoadRow(res, width)), width);
  }
}

}  // namespace

StoreKernels StoreKernelsSse2(int level) {
  if (level >= 2) return {Store<true>, StoreRows8<true>, AddStore<true>};
  return {Store<false>, StoreRows8<false>, AddStore<false>};
}

}  // namespace venc
