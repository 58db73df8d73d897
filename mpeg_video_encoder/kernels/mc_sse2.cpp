// SSE2 motion-compensation kernels: one 8-sample row per step; same results at every level.
#include <emmintrin.h>

#include "mpeg_video_encoder/kernels/mc_forms.h"

namespace venc {
namespace {

// Reads exactly 8 bytes at any alignment and zeroes the upper half of the register.
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Widen(__m128i bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }

inline void Store16(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Prediction of 8 samples as 8 bytes (low half of the register).
template <int Phase>
inline __m128i PredictRow(const uint8_t* p, int32_t stride) {
  if (Phase == kPhaseF) return Load8(p);
  // The byte average is (a + b + 1) >> 1 computed without overflow, the same rounding as the plain
  // form.
  if (Phase == kPhaseV) return _mm_avg_epu8(Load8(p), Load8(p + stride));
  if (Phase == kPhaseH) return _mm_avg_epu8(Load8(p), Load8(p + 1));
  // Summed in 16 bits, since four samples reach 1020. Chained byte averages would round twice: the
  // pairs 0, 0 and 0, 1 would give 0 and 1, then 1, where (1 + 2) >> 2 is 0.
  const __m128i sum =
      _mm_add_epi16(_mm_add_epi16(Widen(Load8(p)), Widen(Load8(p + 1))),
                    _mm_add_epi16(Widen(Load8(p + stride)), Widen(Load8(p + stride + 1))));
  const __m128i four = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
  // The values are at most 255, so packing never saturates; bytes are returned so that TwoRef can
  // average two predictions directly.
  return _mm_packus_epi16(four, four);
}

struct Forms {
  static void LoadIntra(const uint8_t* src, int32_t stride, int16_t* dst, int rows) {
    for (int r = 0; r < rows; ++r, src += stride, dst += 8) Store16(dst, Widen(Load8(src)));
  }

  template <int Phase, bool KeepPrediction>
  static void OneRef(const uint8_t* cur, const uint8_t* ref, int32_t stride, int16_t* pred,
                     int16_t* err, int rows) {
    for (int r = 0; r < rows; ++r, cur += stride, ref += stride, err += 8) {
      const __m128i p = Widen(PredictRow<Phase>(ref, stride));
      if (KeepPrediction) {
        Store16(pred, p);
        pred += 8;
      }
      // Both operands lie in 0..255, so the difference lies in -255..255 and cannot wrap.
      Store16(err, _mm_sub_epi16(Widen(Load8(cur)), p));
    }
  }

  template <int Phase1, int Phase2>
  static void TwoRef(const uint8_t* cur, const uint8_t* ref1, const uint8_t* ref2, int32_t stride,
                     int16_t* err, int rows) {
    for (int r = 0; r < rows; ++r, cur += stride, ref1 += stride, ref2 += stride, err += 8) {
      // Only the low 8 bytes matter here, as Widen drops the upper half.
      const __m128i p =
          _mm_avg_epu8(PredictRow<Phase1>(ref1, stride), PredictRow<Phase2>(ref2, stride));
      Store16(err, _mm_sub_epi16(Widen(Load8(cur)), Widen(p)));
    }
  }
};

}  // namespace

void FillMcSse2(McKernels* t) { FillMcTable<Forms>(t); }

}  // namespace venc
