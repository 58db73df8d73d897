// The quantisers on 128-bit registers, for every instruction set from SSE2 on: levels of all 64
// coefficients in eight registers, then the run/level list from the mask of non-zero levels.
// Each set brings its own way of reading the coefficients in scan order.
#pragma once

#include <algorithm>
#include <cstring>

#include "mpeg_video_encoder/kernels/quant_forms.h"
#include "mpeg_video_encoder/kernels/simd_sse2.h"

namespace venc {
namespace quant_simd {

inline __m128i Clamp(__m128i v, int limit) {
  return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(static_cast<int16_t>(limit))),
                       _mm_set1_epi16(static_cast<int16_t>(-limit)));
}

// Levels 1 and 2: (high half + 1) >> 1 (intra) or the high half plus 1 when negative.
template <bool Intra>
inline __m128i SignedLevels(__m128i c, __m128i m) {
  const __m128i high = _mm_mulhi_epi16(c, m);
  if (Intra) return _mm_srai_epi16(_mm_add_epi16(high, _mm_set1_epi16(1)), 1);
  return _mm_sub_epi16(high, _mm_srai_epi16(high, 15));
}

// Level 3: the rounding on the magnitude, limited, with the sign of the coefficient.
template <bool Intra>
inline __m128i MagnitudeLevels(__m128i c, __m128i m, int limit) {
  const __m128i sign = _mm_srai_epi16(c, 15);
  const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
  __m128i q = _mm_mulhi_epu16(magnitude, m);
  if (Intra) q = _mm_srli_epi16(_mm_add_epi16(q, _mm_set1_epi16(1)), 1);
  q = _mm_min_epi16(q, _mm_set1_epi16(static_cast<int16_t>(limit)));
  return _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
}

// Bit i set when lv[i] is not zero; packing to bytes saturates, which keeps zero and non-zero.
inline uint64_t NonZeroMask(const __m128i lv[8]) {
  uint64_t zeros = 0;
  for (int k = 0; k < 8; k += 2) {
    const __m128i z = _mm_cmpeq_epi8(_mm_packs_epi16(lv[k], lv[k + 1]), _mm_setzero_si128());
    zeros |= static_cast<uint64_t>(_mm_movemask_epi8(z)) << (8 * k);
  }
  return ~zeros;
}

inline bool AllZero(const __m128i lv[8]) {
  const __m128i any =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(lv[0], lv[1]), _mm_or_si128(lv[2], lv[3])),
                   _mm_or_si128(_mm_or_si128(lv[4], lv[5]), _mm_or_si128(lv[6], lv[7])));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}

// The run/level list from the levels lv of the coefficients where they lie: Gather supplies
// Reorder(lv, scan), lv[i] becoming lv[scan[i]], i = 0..63 over the eight rows.
template <bool Intra, int Level, class Gather>
inline void ListFromLevels(__m128i lv[8], const int16_t* coef, const int16_t* mult, int32_t* list,
                           const int16_t* scan) {
  if (scan) Gather::Reorder(lv, scan);
  int count = 0;
  uint64_t mask = NonZeroMask(lv);
  alignas(16) int16_t levels[64];
  for (int k = 0; k < 8; ++k) StoreRow16(levels + 8 * k, lv[k]);
  if (Intra) {
    // The DC pair comes first whatever its value; levels 1 and 2 leave it unlimited.
    const int dcAt = scan ? scan[0] : 0;
    const int16_t dc =
        Level == 3 ? levels[0] : static_cast<int16_t>((((coef[dcAt] * mult[dcAt]) >> 16) + 1) >> 1);
    list[1] = 0, list[2] = dc;
    count = 1;
    mask &= ~uint64_t{1};
  }
  int last = Intra ? 0 : -1;
  while (mask != 0) {
    const int i = __builtin_ctzll(mask);
    mask &= mask - 1;
    // The pair {run, level} in one store.
    const uint64_t level = static_cast<uint32_t>(int32_t{levels[i]});
    const uint64_t pair = static_cast<uint32_t>(i - last - 1) | level << 32;
    std::memcpy(list + 1 + 2 * count, &pair, sizeof pair);
    ++count;
    last = i;
  }
  list[0] = count;
}

// Levels are taken where the coefficients lie and reordered after, so that a block without any
// (as many predicted ones are) is done before the reorder.
template <class Gather>
struct SimdForms {
  template <bool Intra, int Level>
  [[gnu::always_inline]] static void QuantiseFrom(const int16_t* coef, const int16_t* mult,
                                                  int32_t* list, int flag, const int16_t* scan) {
    const int limit = QuantLimit(flag);
    __m128i lv[8];
    for (int k = 0; k < 8; ++k) {
      const __m128i c = LoadRow16(coef + 8 * k), m = LoadRow16(mult + 8 * k);
      lv[k] = Level == 3 ? MagnitudeLevels<Intra>(c, m, limit)
                         : Clamp(SignedLevels<Intra>(c, m), limit);
    }
    if (!Intra && AllZero(lv)) {
      list[0] = 0;
      return;
    }
    ListFromLevels<Intra, Level, Gather>(lv, coef, mult, list, scan);
  }
};

// One level after the other, for any scan.
struct ScalarGather {
  static void Reorder(__m128i lv[8], const int16_t* scan) {
    alignas(16) int16_t in[64], out[64];
    for (int k = 0; k < 8; ++k) StoreRow16(in + 8 * k, lv[k]);
    for (int i = 0; i < 64; ++i) out[i] = in[scan[i]];
    for (int k = 0; k < 8; ++k) lv[k] = LoadRow16(out + 8 * k);
  }
};

}  // namespace quant_simd
}  // namespace venc
