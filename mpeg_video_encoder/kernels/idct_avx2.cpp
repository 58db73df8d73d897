// AVX2 level-3 inverse transforms: two blocks at once, one in each 128-bit half of a register,
// in the arithmetic of the SSE2 forms lane for lane.
#include <immintrin.h>

#include "mpeg_video_encoder/kernels/idct_passes_sse2.h"
#include "mpeg_video_encoder/kernels/simd_avx2.h"
#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {
namespace {

// Keeps every RowStep-th line and every ColStep-th sample, as the one-block forms do.
template <int RowStep, int ColStep>
void FastInversePair(const int16_t* first, const int16_t* second, int16_t* firstOut,
                     int16_t* secondOut, const int16_t*, int16_t*) {
  __m256i c[8], y[8];
  for (int i = 0; i < 8; ++i) c[i] = LoadRowPair16(first + 8 * i, second + 8 * i);
  FastFull<Lanes256>(c, y);
  for (int r = 0; r < 8; r += RowStep) {
    if (ColStep == 1) {
      StoreRow16(firstOut, _mm256_castsi256_si128(y[r]));
      StoreRow16(secondOut, _mm256_extracti128_si256(y[r], 1));
      firstOut += 8, secondOut += 8;
    } else {
      const __m256i even = _mm256_srai_epi32(_mm256_slli_epi32(y[r], 16), 16);
      const __m256i packed = _mm256_packs_epi32(even, even);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(firstOut), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(secondOut), _mm256_extracti128_si256(packed, 1));
      firstOut += 4, secondOut += 4;
    }
  }
}

}  // namespace

void FillInverseFastAvx2(IdctFn f[4], IdctPairFn pairs[4]) {
  FillInverseFastSse2(f, pairs);
  pairs[0] = FastInversePair<2, 2>;
  pairs[1] = FastInversePair<2, 1>;
  pairs[2] = FastInversePair<1, 2>;
  pairs[3] = FastInversePair<1, 1>;
}

}  // namespace venc
