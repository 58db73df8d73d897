// SSE2 inverse quantisers: the levels are placed in a block first, then all 64 values are
// worked out at once from their magnitudes, the sign put back last. Short lists go pair by pair.
#include <algorithm>

#include "mpeg_video_encoder/kernels/dequant_forms.h"
#include "mpeg_video_encoder/kernels/quant_forms.h"
#include "mpeg_video_encoder/kernels/simd_sse2.h"

namespace venc {
namespace {

template <bool Intra, bool Mpeg2>
__m128i Values(__m128i level, __m128i mult) {
  const __m128i sign = _mm_srai_epi16(level, 15);
  __m128i a = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
  if (!Intra) a = _mm_add_epi16(_mm_add_epi16(a, a), _mm_set1_epi16(1));
  const __m128i low = _mm_mullo_epi16(a, mult), high = _mm_mulhi_epi16(a, mult);
  const int shift = Intra ? 4 : 5;
  __m128i magnitude = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(low, high), shift),
                                      _mm_srai_epi32(_mm_unpackhi_epi16(low, high), shift));
  if (!Mpeg2) {
    // An even non-zero magnitude moves one step toward zero; saturated ones stay past the limit.
    const __m128i zero = _mm_setzero_si128();
    const __m128i even = _mm_cmpeq_epi16(_mm_and_si128(magnitude, _mm_set1_epi16(1)), zero);
    magnitude = _mm_add_epi16(magnitude, _mm_andnot_si128(_mm_cmpeq_epi16(magnitude, zero), even));
  }
  __m128i v = _mm_sub_epi16(_mm_xor_si128(magnitude, sign), sign);
  v = _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(2047)), _mm_set1_epi16(-2048));
  if (!Intra) v = _mm_andnot_si128(_mm_cmpeq_epi16(level, _mm_setzero_si128()), v);
  return v;
}

// Up to this many pairs, one after the other costs less than the whole block.
constexpr int kFewPairs = 8;

template <bool Intra, bool Mpeg2>
[[gnu::always_inline]] inline void Dequantise(int16_t* out, const int16_t* mult,
                                              const int32_t* list, const int16_t* scan) {
  const int count = std::clamp(list[0], 0, 64);
  if (count <= kFewPairs) {
    // Eight stores: a string store's start-up costs more than the block.
    for (int r = 0; r < 8; ++r) StoreRow16(out + 8 * r, _mm_setzero_si128());
    return dequant_plain::DequantiseIntoZeroed<Intra, Mpeg2>(out, mult, list, scan);
  }
  alignas(16) int16_t levels[64] = {};
  dequant_plain::ForEachPair<Intra>(
      list, count, scan, [&](int at, int level) { levels[at] = static_cast<int16_t>(level); });
  __m128i parity = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i v = Values<Intra, Mpeg2>(LoadRow16(levels + 8 * r), LoadRow16(mult + 8 * r));
    parity = _mm_xor_si128(parity, v);
    StoreRow16(out + 8 * r, v);
  }
  int odd = 0;
  if (Intra) {
    // The DC's own place held no level, so its value there was 0.
    const int16_t dc = dequant_plain::Saturate(int64_t{list[2]} * mult[scan[0]]);
    out[scan[0]] = dc;
    odd = dc & 1;
  }
  if (Mpeg2) {
    parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 8));
    parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 4));
    parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 2));
    if (((_mm_cvtsi128_si32(parity) ^ odd) & 1) == 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
  }
}

}  // namespace

void FillDequantisersSse2(QuantKernels* t, bool mpeg2) {
  t->dequantiseIntra = mpeg2 ? Dequantise<true, true> : Dequantise<true, false>;
  t->dequantiseNonIntra = mpeg2 ? Dequantise<false, true> : Dequantise<false, false>;
  t->dequantiseBlocksIntra =
      mpeg2 ? DequantiseBlocks<Dequantise<true, true>> : DequantiseBlocks<Dequantise<true, false>>;
  t->dequantiseBlocksNonIntra = mpeg2 ? DequantiseBlocks<Dequantise<false, true>>
                                      : DequantiseBlocks<Dequantise<false, false>>;
}

}  // namespace venc
