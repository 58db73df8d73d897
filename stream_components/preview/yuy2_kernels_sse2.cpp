// The SSE2 form of the YUY2 conversion: one group of 16 pixels per step, unaligned loads and
// stores, the chroma bytes interleaved once and then woven between the luma bytes.
#include <emmintrin.h>

#include "stream_components/preview/yuy2_kernels.h"

namespace preview {

void Convert422GroupsToYuy2Sse2(const std::uint8_t* src, std::uint8_t* dst, int width, int rows,
                                std::ptrdiff_t dstPitch) {
  const int groups = width / 16;
  for (int row = 0; row < rows; ++row) {
    const std::uint8_t* group = src + 2 * static_cast<long>(width) * row;
    std::uint8_t* out = dst + dstPitch * row;
    for (int g = 0; g < groups; ++g, group += 32, out += 32) {
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group));
      const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(group + 16));
      const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(group + 24));
      const __m128i chroma = _mm_unpacklo_epi8(cb, cr);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(y, chroma));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(y, chroma));
    }
  }
}

}  // namespace preview
