// SSE2 forms of the resizer's kernels, bit-identical to the plain forms.
#include <emmintrin.h>

#include <utility>

#include "board_control/image_scaling/image_kernels.h"

namespace boardimg {
namespace {

__m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Loads just 8 bytes, one chroma component of a block; a 16-byte load at the Cr offset would run
// past the block, and past the picture at its end.
__m128i Load8(const std::uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
void Store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
void Store8(std::uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Bytes n .. n + 15 of the 32 bytes low, high.
template <int N>
__m128i Bytes(__m128i low, __m128i high) {
  // The byte shifts need compile-time counts, hence the template parameter; N = 7 takes bytes 7 to
  // 15 of low and 0 to 6 of high.
  return _mm_or_si128(_mm_srli_si128(low, N), _mm_slli_si128(high, 16 - N));
}

// a + floor(2 (b - a) f / 65536) on 16-bit lanes.
__m128i Interpolate(__m128i a, __m128i b, __m128i fraction) {
  // The high half of the product rounds toward minus infinity like the plain form's shift: a = 10,
  // b = 5, fraction 0x4000 gives 10 - 3 = 7.
  return _mm_add_epi16(a, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 1), fraction));
}

// Per 16-bit lane k of `at` (bytes s + 2k, s + 2k + 1) and `next` (bytes s + 2k + 2, ...):
// the (1, 2, 1) smoothing centred on byte s + 2k + 1.
__m128i Smooth(__m128i at, __m128i next) {
  // The low byte of at is the left sample, its high byte the centre, and the low byte of next the
  // right one; the 16-bit averages round up like the plain form's.
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i outer = _mm_avg_epu16(_mm_and_si128(at, low), _mm_and_si128(next, low));
  return _mm_avg_epu16(outer, _mm_srli_epi16(at, 8));
}

// Eight chroma outputs of one component from the chroma of three blocks.
__m128i DecimateChroma(const std::uint8_t* block, int offset) {
  const __m128i first =
      _mm_unpacklo_epi64(Load8(block + offset), Load8(block + kBlockBytes + offset));
  const __m128i last = Load8(block + 2 * kBlockBytes + offset);
  // Starts at sample 3, where the plain form starts for chroma, and reaches sample 19 of the 24.
  return Smooth(Bytes<3>(first, last), Bytes<5>(first, last));
}

// Lanes First, First + 3, ... of the 16-bit lanes of w, into lanes 0 .. 7.
template <int First, int... M>
__m128i EveryThird(const __m128i* w, std::integer_sequence<int, M...>) {
  // Lane numbers must be constants for these intrinsics, so the index sequence unrolls the loop;
  // with First = 24, M = 7 reads lane 45, which is lane 5 of w[5].
  __m128i r = _mm_setzero_si128();
  ((r = _mm_insert_epi16(r, _mm_extract_epi16(w[(First + 3 * M) / 8], (First + 3 * M) % 8), M)),
   ...);
  return r;
}
constexpr auto kEight = std::make_integer_sequence<int, 8>{};

// Lane i: sample i in the low byte, the average of samples i + 1 and i + 2 in the high byte.
void SampleAndAverage(__m128i samples, __m128i following, __m128i* w) {
  // Lane 3j thus holds outputs 2j and 2j + 1 of the 3:2 scaling side by side, so EveryThird only
  // has to gather them.
  const __m128i average = _mm_avg_epu8(Bytes<1>(samples, following), Bytes<2>(samples, following));
  w[0] = _mm_unpacklo_epi8(samples, average);
  w[1] = _mm_unpackhi_epi8(samples, average);
}

void ScaleChroma(const std::uint8_t* in, std::uint8_t* out, int offset) {
  const __m128i first = _mm_unpacklo_epi64(Load8(in + offset), Load8(in + kBlockBytes + offset));
  const __m128i last = Load8(in + 2 * kBlockBytes + offset);
  // The second call writes w[3] too, but the lanes picked, 0 to 21, end in w[2]; the zeros after
  // the last sample reach only lanes from 22 on.
  __m128i w[4];
  SampleAndAverage(first, last, w);
  SampleAndAverage(last, _mm_setzero_si128(), w + 2);
  const __m128i r = EveryThird<0>(w, kEight);
  Store8(out + offset, r);
  Store8(out + kBlockBytes + offset, _mm_srli_si128(r, 8));
}

void ResampleLine(const std::uint8_t* src, int srcCount, std::uint8_t* dst, int dstCount,
                  std::uint32_t start, std::uint32_t step) {
  const __m128i s = _mm_set1_epi32(static_cast<int>(step));
  __m128i p0 = _mm_set_epi32(static_cast<int>(start + 3 * step), static_cast<int>(start + 2 * step),
                             static_cast<int>(start + step), static_cast<int>(start));
  const __m128i four = _mm_slli_epi32(s, 2), eight = _mm_slli_epi32(s, 3);
  // p and p0 track the same positions and must advance together: the scalar one does the sample
  // reads, because SSE2 cannot index memory by lane.
  std::uint32_t p = start;
  for (int i = 0; i < dstCount; i += 8) {
    alignas(16) std::int16_t a[8], b[8];
    for (int k = 0; k < 8; ++k, p += step) {
      const int at = static_cast<int>(p >> 16);
      a[k] = src[at];
      b[k] = src[NextSample(at, srcCount)];
    }
    const __m128i p1 = _mm_add_epi32(p0, four);
    // Shifting out the integer part and then shifting down by 17 leaves (p & 0xFFFF) >> 1; that is
    // at most 32767, so the signed pack changes nothing.
    const __m128i fraction = _mm_packs_epi32(_mm_srli_epi32(_mm_slli_epi32(p0, 16), 17),
                                             _mm_srli_epi32(_mm_slli_epi32(p1, 16), 17));
    p0 = _mm_add_epi32(p0, eight);
    const __m128i v = Interpolate(_mm_load_si128(reinterpret_cast<const __m128i*>(a)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(b)), fraction);
    Store8(dst + i, _mm_packus_epi16(v, v));
  }
}

void BlendLine(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count,
               int fraction) {
  const __m128i f = _mm_set1_epi16(static_cast<std::int16_t>(fraction)), zero = _mm_setzero_si128();
  for (int i = 0; i < count; i += 16) {
    const __m128i va = Load(a + i), vb = Load(b + i);
    const __m128i low = Interpolate(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), f);
    const __m128i high = Interpolate(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), f);
    Store(dst + i, _mm_packus_epi16(low, high));
  }
}

void Decimate(const std::uint8_t* src, int sourceWidth, std::uint8_t* dst, int lines) {
  const int blocks = sourceWidth / (2 * kBlockPixels);
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* in = src + static_cast<std::size_t>(line) * 2 * sourceWidth;
    std::uint8_t* out = dst + static_cast<std::size_t>(line) * blocks * kBlockBytes;
    // Each turn reads three blocks but advances by two; the last turn's third block is the odd one
    // at the line's end.
    for (int j = 0; j < blocks; ++j, in += 2 * kBlockBytes, out += kBlockBytes) {
      const __m128i y0 = Load(in), y1 = Load(in + kBlockBytes), y2 = Load(in + 2 * kBlockBytes);
      const __m128i luma0 = Smooth(Bytes<7>(y0, y1), Bytes<9>(y0, y1));
      const __m128i luma1 = Smooth(Bytes<7>(y1, y2), Bytes<9>(y1, y2));
      Store(out, _mm_packus_epi16(luma0, luma1));
      // Cb and Cr lie side by side in a block, so one store writes both.
      Store(out + kCbOffset,
            _mm_packus_epi16(DecimateChroma(in, kCbOffset), DecimateChroma(in, kCrOffset)));
    }
  }
}

void Scale(const std::uint8_t* src, std::uint8_t* dst, int groups) {
  for (int g = 0; g < groups; ++g) {
    const std::uint8_t* in = src + static_cast<std::size_t>(g) * 3 * kBlockBytes;
    std::uint8_t* out = dst + static_cast<std::size_t>(g) * 2 * kBlockBytes;
    const __m128i y0 = Load(in), y1 = Load(in + kBlockBytes), y2 = Load(in + 2 * kBlockBytes);
    __m128i w[6];
    SampleAndAverage(y0, y1, w);
    SampleAndAverage(y1, y2, w + 2);
    // Zeros stand in after sample 47; they only affect lanes 46 and 47, and the last lane picked
    // is 45.
    SampleAndAverage(y2, _mm_setzero_si128(), w + 4);
    Store(out, EveryThird<0>(w, kEight));
    Store(out + kBlockBytes, EveryThird<24>(w, kEight));
    ScaleChroma(in, out, kCbOffset);
    ScaleChroma(in, out, kCrOffset);
  }
}

}  // namespace

// The header's extern declaration gives this const table external linkage; the entries follow the
// field order of ImageKernels.
const ImageKernels kSse2Forms{ResampleLine, BlendLine, Decimate, Scale};

}  // namespace boardimg
