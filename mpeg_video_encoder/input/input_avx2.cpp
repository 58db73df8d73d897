// AVX2 forms of the row kernels and the pre-filter, equal to the plain models of their level;
// unpacking and the block statistics keep their SSE2 forms, which already run at memory speed.
#include <immintrin.h>

#include "mpeg_video_encoder/input/input_forms.h"

namespace venc {
namespace {

inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline __m256i Widen16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Sixteen words of 0..255 back to bytes, in order.
inline void StoreNarrow(uint8_t* p, __m256i v) {
  // Packs the two 128-bit halves separately; a 256-bit pack works per lane and would interleave
  // the halves.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// ChromaConverter works in place, so out can be the same row as a. Each step loads both inputs
// before it stores.
template <bool Round>
void AverageRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int count) {
  const __m256i one = _mm256_set1_epi8(1);
  int i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i x = Load32(a + i), y = Load32(b + i);
    __m256i avg = _mm256_avg_epu8(x, y);  // rounds up
    // The low bit of the xor is set when the sum is odd, which is when the average was rounded up.
    // For 3 and 4 the average is 4, and taking off 1 gives 3.
    if (!Round) avg = _mm256_sub_epi8(avg, _mm256_and_si256(_mm256_xor_si256(x, y), one));
    Store32(out + i, avg);
  }
  for (; i < count; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + (Round ? 1 : 0)) >> 1);
}

void WeightedRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // The sum is at most 3 * 255 + 255 = 1020, so 16-bit words hold it, and the shift truncates:
    // 10 and 13 give 43 >> 2 = 10.
    const __m256i sum =
        _mm256_add_epi16(_mm256_mullo_epi16(Widen16(a + i), _mm256_set1_epi16(3)), Widen16(b + i));
    StoreNarrow(out + i, _mm256_srli_epi16(sum, 2));
  }
  for (; i < count; ++i) out[i] = static_cast<uint8_t>((3 * a[i] + b[i]) >> 2);
}

// Adds (a + b - 2c) * weight / 256 to the centre, rounded down. With weight 84, centre 80 and both
// neighbours 100, the correction is 40 * 84 / 256 = 13, giving 93. The Mmx form limits the
// correction to the signed byte range.
template <bool Mmx>
inline __m256i Smooth16(__m256i a, __m256i c, __m256i b, __m256i weight256) {
  __m256i correction = _mm256_mulhi_epi16(
      _mm256_sub_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, c)), weight256);
  if (Mmx)
    correction = _mm256_max_epi16(_mm256_min_epi16(correction, _mm256_set1_epi16(127)),
                                  _mm256_set1_epi16(-128));
  return _mm256_add_epi16(c, correction);
}

template <bool Mmx>
inline __m256i FilterSixteen(const uint8_t* s, int32_t stride, __m256i weight256,
                             __m256i limit256) {
  const __m256i c = Widen16(s);
  const __m256i h = Smooth16<Mmx>(Widen16(s - 1), c, Widen16(s + 1), weight256);
  const __m256i v = Smooth16<Mmx>(Widen16(s - stride), c, Widen16(s + stride), weight256);
  const __m256i hi = _mm256_max_epi16(h, v), lo = _mm256_min_epi16(h, v);
  // The multiply is unsigned because a limit of 128 or more sets the top bit of its word. With
  // limit 80, hi 100 and lo 60, m is 12 and the centre is held within 72 to 88.
  __m256i m = _mm256_mulhi_epu16(_mm256_sub_epi16(hi, lo), limit256);
  if (Mmx) m = _mm256_min_epi16(m, _mm256_set1_epi16(127));
  const __m256i upper = _mm256_sub_epi16(hi, m), lower = _mm256_add_epi16(lo, m);
  // When a large limit makes the bounds cross, lower wins here, while upper wins in the plain form
  // below. The two cannot be merged without changing results.
  if (Mmx) return _mm256_max_epi16(_mm256_min_epi16(c, upper), lower);
  const __m256i raised = _mm256_blendv_epi8(c, lower, _mm256_cmpgt_epi16(lower, c));
  return _mm256_blendv_epi8(raised, upper, _mm256_cmpgt_epi16(c, upper));
}

// Neighbours are read from src, so filtering a plane onto itself would feed rows already filtered
// back in.
template <bool Mmx>
void PreFilterAvx2(const uint8_t* src, uint8_t* dst, int width, int height, int32_t stride,
                   uint64_t strength) {
  const PreFilterStrength k = UnpackStrength(strength);
  // Shifted by 8 so that the high half of the 16-bit product equals a division by 256.
  const __m256i weight256 = _mm256_set1_epi16(static_cast<int16_t>(k.weight << 8));
  const __m256i limit256 = _mm256_set1_epi16(static_cast<int16_t>(k.limit << 8));
  // The plain level keeps its edge columns out of the vector loop.
  const int from = Mmx ? 0 : 1, to = Mmx ? width : width - 1;
  PreFilterEdgeRows(src, dst, width, height, stride);
  // The first and last rows are left out because the filter needs a row above and below.
  for (int y = 1; y < height - 1; ++y) {
    const uint8_t* s = src + static_cast<intptr_t>(y) * stride;
    uint8_t* d = dst + static_cast<intptr_t>(y) * stride;
    int x = 0;
    for (; x < from && x < width; ++x) d[x] = PreFilterPixel<Mmx>(s, stride, x, width, k);
    // In the Mmx form the vectors may read one byte before or after the row; since the outer rows
    // are excluded, these bytes still lie within the plane.
    for (; x + 16 <= to; x += 16)
      StoreNarrow(d + x, FilterSixteen<Mmx>(s + x, stride, weight256, limit256));
    for (; x < width; ++x) d[x] = PreFilterPixel<Mmx>(s, stride, x, width, k);
  }
}

}  // namespace

// Starts from the SSE2 set, so kernels not replaced here keep that form. Only level 3 rounds
// averages up, and only level 1 uses the plain pre-filter.
InputKernels InputKernelsAvx2(int level) {
  InputKernels k = InputKernelsSse2(level);
  k.average = level == 3 ? AverageRowAvx2<true> : AverageRowAvx2<false>;
  k.weighted = WeightedRowAvx2;
  k.preFilter = level == 1 ? PreFilterAvx2<false> : PreFilterAvx2<true>;
  return k;
}

}  // namespace venc
