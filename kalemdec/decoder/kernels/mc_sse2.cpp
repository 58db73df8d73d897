// SSE2 motion-compensation kernels of levels 1 and 2: a row of both blocks, sixteen samples,
// in one register. Averages stay in bytes wherever the level's rounding allows it: the
// rounded pair average is pavgb, the truncated one pavgb less the odd sums' carry; only the
// four-sample averages that round once over the sum widen to 16 bits.
#include <emmintrin.h>

#include "kalemdec/decoder/kernels/mc_forms.h"

namespace kalem {
namespace {

// Row `offset` bytes on of both blocks: block A in the low half, block B in the high half.
// The halves of a luma area lie side by side in the picture: one load takes both.
template <bool kAdjacent>
__m128i Pair(const uint8_t* a, const uint8_t* b, int offset) {
  if (kAdjacent) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + offset));
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + offset)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + offset)));
}

template <int kLevel>
__m128i Two(__m128i a, __m128i b) {
  const __m128i rounded = _mm_avg_epu8(a, b);
  if (kLevel != 1) return rounded;
  return _mm_sub_epi8(rounded, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// (a + b + c + d + bias) >> 2 over sixteen bytes.
__m128i Four(__m128i a, __m128i b, __m128i c, __m128i d, int bias) {
  const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(static_cast<int16_t>(bias));
  const auto half = [&](auto unpack) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(unpack(a, zero), unpack(b, zero)),
                                      _mm_add_epi16(unpack(c, zero), unpack(d, zero)));
    return _mm_srli_epi16(_mm_add_epi16(sum, k), 2);
  };
  return _mm_packus_epi16(half([](__m128i x, __m128i z) { return _mm_unpacklo_epi8(x, z); }),
                          half([](__m128i x, __m128i z) { return _mm_unpackhi_epi8(x, z); }));
}

template <int kLevel>
struct Vector {
  template <int kHalf, bool kAvg>
  struct Form {
    template <bool kAdjacent>
    static __m128i Row(const uint8_t* a, const uint8_t* b, int below) {
      const auto pair = [a, b](int offset) { return Pair<kAdjacent>(a, b, offset); };
      switch (kHalf) {
        case 1:
          return Two<kLevel>(pair(0), pair(below));
        case 2:
          return Two<kLevel>(pair(0), pair(1));
        case 3:
          if (kLevel == 2) {
            return Two<2>(Two<2>(pair(0), pair(1)), Two<2>(pair(below), pair(below + 1)));
          }
          return Four(pair(0), pair(1), pair(below), pair(below + 1), kLevel == 1 ? 0 : 2);
        default:
          return pair(0);
      }
    }
    // The interpolation along a row of both blocks: the half of a vertical average that one
    // output row shares with the next.
    template <bool kAdjacent>
    static __m128i Line(const uint8_t* a, const uint8_t* b) {
      if (kHalf == 1) return Pair<kAdjacent>(a, b, 0);
      return Two<2>(Pair<kAdjacent>(a, b, 0), Pair<kAdjacent>(a, b, 1));
    }
    // kAdjacent: both sources and both destinations lie side by side (a luma area). Rows go
    // in pairs, as their count is even: half the loop's own steps. Where a row's lower line
    // is the next row's upper one (vertical halves, and both halves where pairs of bytes
    // average twice), it is carried on instead of loaded and averaged again.
    template <bool kAdjacent>
    static void Rows(const uint8_t* srcA, const uint8_t* srcB, int srcStep, uint8_t* dstA,
                     uint8_t* dstB, int dstStep, int rows) {
      constexpr bool kCarry = kHalf == 1 || (kHalf == 3 && kLevel == 2);
      __m128i upper = kCarry ? Line<kAdjacent>(srcA, srcB) : _mm_setzero_si128();
      const auto one = [&](int row) {
        uint8_t* outA = dstA + row * dstStep;
        uint8_t* outB = dstB + row * dstStep;
        const uint8_t* a = srcA + row * srcStep;
        const uint8_t* b = srcB + row * srcStep;
        // The reference lines the next macroblocks along this row will read: a picture
        // exceeds the caches, and neighbouring vectors are alike.
        _mm_prefetch(reinterpret_cast<const char*>(a + 64), _MM_HINT_T0);
        __m128i v;
        if constexpr (kCarry) {
          const __m128i lower = Line<kAdjacent>(a + srcStep, b + srcStep);
          v = Two<kLevel>(upper, lower);
          upper = lower;
        } else {
          v = Row<kAdjacent>(a, b, srcStep);
        }
        if (kAvg) v = Two<kLevel>(v, Pair<kAdjacent>(outA, outB, 0));
        if (kAdjacent) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(outA), v);
          return;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(outA), v);
        _mm_storeh_pd(reinterpret_cast<double*>(outB), _mm_castsi128_pd(v));
      };
      for (int row = 0; row < rows; row += 2) {
        one(row);
        one(row + 1);
      }
    }
    static void Run(const uint8_t* srcA, const uint8_t* srcB, int srcStep, uint8_t* dstA,
                    uint8_t* dstB, int dstStep, int rows) {
      if (srcB == srcA + 8 && dstB == dstA + 8) {
        return Rows<true>(srcA, srcB, srcStep, dstA, dstB, dstStep, rows);
      }
      Rows<false>(srcA, srcB, srcStep, dstA, dstB, dstStep, rows);
    }
  };
};

}  // namespace

// Level 0 has no vector form of its own; its entry is never chosen.
const McKernels kMcSse2[kMaxDecoderLevel + 1] = {McKernels{}, MakeMcTable<Vector<1>::Form>(),
                                                 MakeMcTable<Vector<2>::Form>()};

}  // namespace kalem
