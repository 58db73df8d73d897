// SSE2 motion-compensation kernels of levels 1 and 2, eight samples of a row at a time.
#include <emmintrin.h>

#include "kalemdec/decoder/kernels/mc_forms.h"

namespace kalem {
namespace {

__m128i Widen(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

template <int kLevel>
__m128i Two(__m128i a, __m128i b) {
  return kLevel == 1 ? _mm_srli_epi16(_mm_add_epi16(a, b), 1) : _mm_avg_epu16(a, b);
}

template <int kLevel>
struct Vector {
  template <int kHalf, bool kAvg, bool kFieldRows>
  struct Form {
    static __m128i Row(const uint8_t* s, int below) {
      switch (kHalf) {
        case 1:
          return Two<kLevel>(Widen(s), Widen(s + below));
        case 2:
          return Two<kLevel>(Widen(s), Widen(s + 1));
        case 3:
          if (kLevel == 2) {
            const __m128i top =
                _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 1)));
            const __m128i low =
                _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + below)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + below + 1)));
            return _mm_unpacklo_epi8(_mm_avg_epu8(top, low), _mm_setzero_si128());
          } else {
            const __m128i sum =
                _mm_add_epi16(_mm_add_epi16(Widen(s), Widen(s + 1)),
                              _mm_add_epi16(Widen(s + below), Widen(s + below + 1)));
            const __m128i bias = _mm_set1_epi16(kLevel == 1 ? 0 : 2);
            return _mm_srli_epi16(_mm_add_epi16(sum, bias), 2);
          }
        default:
          return Widen(s);
      }
    }
    static void Run(const uint8_t* srcA, const uint8_t* srcB, int srcStep, int16_t* dst,
                    int dstStep, int rows) {
      const int below = kFieldRows ? srcStep / 2 : srcStep;
      for (int row = 0; row < rows; ++row) {
        for (int block = 0; block < 2; ++block) {
          const uint8_t* s = (block == 0 ? srcA : srcB) + row * srcStep;
          __m128i* out = reinterpret_cast<__m128i*>(dst + block * 64 + row * dstStep);
          __m128i v = Row(s, below);
          if (kAvg) v = Two<kLevel>(v, _mm_loadu_si128(out));
          _mm_storeu_si128(out, v);
        }
      }
    }
  };
};

}  // namespace

// Level 0 has no vector form of its own; its entry is never chosen.
const McKernels kMcSse2[kMaxDecoderLevel + 1] = {McKernels{}, MakeMcTable<Vector<1>::Form>(),
                                                 MakeMcTable<Vector<2>::Form>()};

}  // namespace kalem
