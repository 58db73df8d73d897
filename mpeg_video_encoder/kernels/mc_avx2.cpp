// AVX2 motion-compensation kernels for the four-sample phase: two 8-sample rows per step (the
// 16-bit outputs of two rows are contiguous); an odd last row goes through the same code with
// both halves on that row.
#include <immintrin.h>

#include <initializer_list>

#include "mpeg_video_encoder/kernels/mc_forms.h"

namespace venc {
namespace {

// Rows r and r + step of 8 bytes in one register.
inline __m128i TwoRows(const uint8_t* p, int32_t step) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step)));
}

inline __m256i Widen(__m128i bytes) { return _mm256_cvtepu8_epi16(bytes); }

// Prediction bytes of two rows; `step` is the distance between them, `s` the stride.
template <int Phase>
inline __m128i Predict(const uint8_t* p, int32_t s, int32_t step) {
  if (Phase == kPhaseF) return TwoRows(p, step);
  if (Phase == kPhaseV) return _mm_avg_epu8(TwoRows(p, step), TwoRows(p + s, step));
  if (Phase == kPhaseH) return _mm_avg_epu8(TwoRows(p, step), TwoRows(p + 1, step));
  const __m256i sum = _mm256_add_epi16(
      _mm256_add_epi16(Widen(TwoRows(p, step)), Widen(TwoRows(p + 1, step))),
      _mm256_add_epi16(Widen(TwoRows(p + s, step)), Widen(TwoRows(p + s + 1, step))));
  const __m256i four = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
  return _mm_packus_epi16(_mm256_castsi256_si128(four), _mm256_extracti128_si256(four, 1));
}

// Stores the first row of a pair, or both.
inline void Store(int16_t* p, __m256i v, bool both) {
  if (both) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  else _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
}

struct Forms {
  static void LoadIntra(const uint8_t* src, int32_t stride, int16_t* dst, int rows) {
    for (int r = 0; r < rows; r += 2, src += 2 * stride, dst += 16) {
      const bool both = r + 1 < rows;
      Store(dst, Widen(TwoRows(src, both ? stride : 0)), both);
    }
  }

  template <int Phase, bool KeepPrediction>
  static void OneRef(const uint8_t* cur, const uint8_t* ref, int32_t stride, int16_t* pred,
                     int16_t* err, int rows) {
    for (int r = 0; r < rows; r += 2, cur += 2 * stride, ref += 2 * stride, err += 16) {
      const bool both = r + 1 < rows;
      const int32_t step = both ? stride : 0;
      const __m256i p = Widen(Predict<Phase>(ref, stride, step));
      if (KeepPrediction) {
        Store(pred, p, both);
        pred += 16;
      }
      Store(err, _mm256_sub_epi16(Widen(TwoRows(cur, step)), p), both);
    }
  }

  template <int Phase1, int Phase2>
  static void TwoRef(const uint8_t* cur, const uint8_t* ref1, const uint8_t* ref2, int32_t stride,
                     int16_t* err, int rows) {
    for (int r = 0; r < rows;
         r += 2, cur += 2 * stride, ref1 += 2 * stride, ref2 += 2 * stride, err += 16) {
      const bool both = r + 1 < rows;
      const int32_t step = both ? stride : 0;
      const __m128i p =
          _mm_avg_epu8(Predict<Phase1>(ref1, stride, step), Predict<Phase2>(ref2, stride, step));
      Store(err, _mm256_sub_epi16(Widen(TwoRows(cur, step)), Widen(p)), both);
    }
  }
};

}  // namespace

// Only the entries with a four-sample phase gain from two rows per step; the rest stay SSE2.
void FillMcAvx2(McKernels* t) {
  McKernels all;
  FillMcTable<Forms>(&all);
  t->error[kPhaseB] = all.error[kPhaseB];
  t->predictionAndError[kPhaseB] = all.predictionAndError[kPhaseB];
  for (int entry : {3, 6, 8, 9}) t->twoRef[entry] = all.twoRef[entry];  // FB VB HB BB
}

}  // namespace venc
