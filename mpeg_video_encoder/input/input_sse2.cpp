// SSE2 forms of the input kernels, equal to the plain models of their level.
#include <emmintrin.h>

#include "mpeg_video_encoder/input/input_forms.h"

namespace venc {
namespace {

// The upper eight bytes of the register are set to zero, which BlockSad relies on for narrow
// blocks.
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Widen8(const uint8_t* p) { return _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128()); }

void UnpackRowSse2(const uint8_t* src, int pixels, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
  for (int group = 0; group < pixels / 16; ++group, src += 32) {
    // One load covers both chroma runs, Cb in the low half and Cr in the high half; each store
    // writes just its eight bytes.
    const __m128i chroma = Load16(src + 16);
    Store16(luma + 16 * group, Load16(src));
    Store8(cb + 8 * group, chroma);
    Store8(cr + 8 * group, _mm_unpackhi_epi64(chroma, chroma));
  }
}

template <bool Round>
void AverageRowSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int count) {
  const __m128i one = _mm_set1_epi8(1);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = Load16(a + i), y = Load16(b + i);
    __m128i avg = _mm_avg_epu8(x, y);  // rounds up
    // The low bit of x ^ y is set exactly where the sum is odd, which is where the average was
    // rounded up. For 3 and 4 the average 4 drops to 3; for 3 and 5 it stays 4.
    if (!Round) avg = _mm_sub_epi8(avg, _mm_and_si128(_mm_xor_si128(x, y), one));
    Store16(out + i, avg);
  }
  for (; i < count; ++i) out[i] = static_cast<uint8_t>((a[i] + b[i] + (Round ? 1 : 0)) >> 1);
}

void WeightedRowSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int count) {
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = Load16(a + i), y = Load16(b + i);
    // The sum can reach 1020 and needs 16-bit lanes. After the shift it is at most 255, so the
    // pack below does not saturate.
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), _mm_set1_epi16(3)),
                                     _mm_unpacklo_epi8(y, zero));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), _mm_set1_epi16(3)),
                                     _mm_unpackhi_epi8(y, zero));
    Store16(out + i, _mm_packus_epi16(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2)));
  }
  for (; i < count; ++i) out[i] = static_cast<uint8_t>((3 * a[i] + b[i]) >> 2);
}

// c + floor((a + b - 2c) * weight / 256), weight256 = weight * 256.
template <bool Mmx>
inline __m128i SmoothEight(__m128i a, __m128i c, __m128i b, __m128i weight256) {
  // The high half of the product is a division by 65536, and the extra factor of 256 in the weight
  // makes it the plain form's shift by 8. With a = 100, c = 101, b = 110 and weight 64, the
  // difference 8 times 16384 gives 2, so c becomes 103. A weight above 127 would not fit the
  // signed lane.
  __m128i correction =
      _mm_mulhi_epi16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)), weight256);
  if (Mmx)
    correction =
        _mm_max_epi16(_mm_min_epi16(correction, _mm_set1_epi16(127)), _mm_set1_epi16(-128));
  return _mm_add_epi16(c, correction);
}

template <bool Mmx>
inline __m128i FilterEight(const uint8_t* s, int32_t stride, __m128i weight256, __m128i limit256) {
  const __m128i c = Widen8(s);
  // The two loads reach from s - 1 to s + 8, so one readable byte is needed on either side of the
  // eight pixels.
  const __m128i h = SmoothEight<Mmx>(Widen8(s - 1), c, Widen8(s + 1), weight256);
  const __m128i v = SmoothEight<Mmx>(Widen8(s - stride), c, Widen8(s + stride), weight256);
  const __m128i hi = _mm_max_epi16(h, v), lo = _mm_min_epi16(h, v);
  // The multiply has to be unsigned: a limit of 255 becomes 65280, which a signed lane would take
  // as negative.
  __m128i m = _mm_mulhi_epu16(_mm_sub_epi16(hi, lo), limit256);
  if (Mmx) m = _mm_min_epi16(m, _mm_set1_epi16(127));
  const __m128i upper = _mm_sub_epi16(hi, m), lower = _mm_add_epi16(lo, m);
  // The order of the comparisons matters once a limit above 128 makes the bounds cross. With hi =
  // 20, lo = 0 and limit 192, m is 15, upper 5 and lower 15; for c = 10 this line gives 15, while
  // the selection below gives 5.
  if (Mmx) return _mm_max_epi16(_mm_min_epi16(c, upper), lower);
  const __m128i above = _mm_cmpgt_epi16(c, upper), below = _mm_cmplt_epi16(c, lower);
  // Masks stand in for the plain form's conditional: lower replaces c where c is below it, and the
  // last step lets upper win where both tests hold.
  const __m128i raised = _mm_or_si128(_mm_and_si128(below, lower), _mm_andnot_si128(below, c));
  return _mm_or_si128(_mm_and_si128(above, upper), _mm_andnot_si128(above, raised));
}

template <bool Mmx>
void PreFilterSse2(const uint8_t* src, uint8_t* dst, int width, int height, int32_t stride,
                   uint64_t strength) {
  const PreFilterStrength k = UnpackStrength(strength);
  const __m128i weight256 = _mm_set1_epi16(static_cast<int16_t>(k.weight << 8));
  // A limit of 128 or more turns negative in the cast, but its bits are kept and FilterEight reads
  // them as unsigned.
  const __m128i limit256 = _mm_set1_epi16(static_cast<int16_t>(k.limit << 8));
  // The plain level keeps its edge columns out of the vector loop.
  const int from = Mmx ? 0 : 1, to = Mmx ? width : width - 1;
  // The first and last rows lack a neighbour above or below, so they are copied and the loop
  // covers only the rows between.
  PreFilterEdgeRows(src, dst, width, height, stride);
  for (int y = 1; y < height - 1; ++y) {
    const uint8_t* s = src + static_cast<intptr_t>(y) * stride;
    uint8_t* d = dst + static_cast<intptr_t>(y) * stride;
    int x = 0;
    for (; x < from && x < width; ++x) d[x] = PreFilterPixel<Mmx>(s, stride, x, width, k);
    for (; x + 8 <= to; x += 8) {
      const __m128i r = FilterEight<Mmx>(s + x, stride, weight256, limit256);
      // With weights up to 127 the smoothed values stay within 0..255, so packing leaves them
      // unchanged. Both halves of the pack are equal and only the low one is stored.
      Store8(d + x, _mm_packus_epi16(r, r));
    }
    // Finishes the pixels that do not fill a group of eight, including the last column at level 1.
    for (; x < width; ++x) d[x] = PreFilterPixel<Mmx>(s, stride, x, width, k);
  }
}

// The absolute-difference instruction leaves one sum in each 64-bit half, and a 16-wide block
// needs both added.
inline uint32_t Total(__m128i sums) {
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums))));
}

// Sum over one block of 8 or 16 columns of |p - reference byte|.
template <bool Wide>
inline uint32_t BlockSad(const uint8_t* p, int32_t stride, int h, __m128i reference) {
  // Against a zero reference the differences are the samples themselves, so the same loop serves
  // the means as a plain sum.
  __m128i sums = _mm_setzero_si128();
  for (int y = 0; y < h; ++y, p += stride)
    sums = _mm_add_epi64(sums, _mm_sad_epu8(Wide ? Load16(p) : Load8(p), reference));
  // Narrow blocks: the upper half compared zeros with the reference.
  return Wide ? Total(sums) : static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
}

template <bool Wide>
void BlockMeansSse2(const uint8_t* luma, int32_t stride, int columns, int rows, int sx, int sy,
                    uint16_t* means) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = luma + (static_cast<intptr_t>(r) << sy) * stride;
    for (int c = 0; c < columns; ++c)
      *means++ = static_cast<uint16_t>(
          BlockSad<Wide>(row + (c << sx), stride, 1 << sy, _mm_setzero_si128()) >> (sx + sy));
  }
}

template <bool Wide>
void BlockActivitiesSse2(const uint8_t* luma, int32_t stride, int columns, int rows, int sx, int sy,
                         const uint16_t* means, uint16_t* activities) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = luma + (static_cast<intptr_t>(r) << sy) * stride;
    for (int c = 0; c < columns; ++c) {
      // A mean of 8-bit samples is at most 255, so it fits the byte that is repeated across the
      // register.
      const __m128i mean = _mm_set1_epi8(static_cast<char>(*means++));
      *activities++ = static_cast<uint16_t>(BlockSad<Wide>(row + (c << sx), stride, 1 << sy, mean));
    }
  }
}

// Blocks 8 or 16 wide; the plain model for any other width.
void BlockMeansAnySse2(const uint8_t* luma, int32_t stride, int columns, int rows, int sx, int sy,
                       uint16_t* means) {
  if (sx == 3) return BlockMeansSse2<false>(luma, stride, columns, rows, sx, sy, means);
  if (sx == 4) return BlockMeansSse2<true>(luma, stride, columns, rows, sx, sy, means);
  // The level passed here has no effect, because the plain means kernel is the same at every
  // level.
  InputKernelsPlain(1).means(luma, stride, columns, rows, sx, sy, means);
}

void BlockActivitiesAnySse2(const uint8_t* luma, int32_t stride, int columns, int rows, int sx,
                            int sy, const uint16_t* means, uint16_t* activities) {
  // sx is the base-2 logarithm of the width, so 3 selects the 8-wide form and 4 the 16-wide one.
  if (sx == 3)
    return BlockActivitiesSse2<false>(luma, stride, columns, rows, sx, sy, means, activities);
  if (sx == 4)
    return BlockActivitiesSse2<true>(luma, stride, columns, rows, sx, sy, means, activities);
  InputKernelsPlain(1).activities(luma, stride, columns, rows, sx, sy, means, activities);
}

}  // namespace

InputKernels InputKernelsSse2(int level) {
  // The choice by level mirrors InputKernelsPlain and must stay in step with it, so that changing
  // the instruction set does not change the output.
  InputKernels k{UnpackRowSse2,       AverageRowSse2<false>, WeightedRowSse2,
                 PreFilterSse2<true>, BlockMeansAnySse2,     BlockActivitiesAnySse2};
  if (level == 1) k.preFilter = PreFilterSse2<false>;
  if (level == 3) k.average = AverageRowSse2<true>;
  return k;
}

}  // namespace venc
