// Plain motion-compensation kernels: the readable reference of every level.
#include "mpeg_video_encoder/kernels/mc_forms.h"

namespace venc {
namespace {

// Halves round up: samples 1 and 2 give (1 + 2 + 1) >> 1 = 2. V and B read one row below the last,
// H and B a ninth sample in each row, so the reference must be readable there.
template <int Phase>
int Predict(const uint8_t* p, int32_t stride, int x) {
  const int a = p[x];
  if (Phase == kPhaseF) return a;
  if (Phase == kPhaseV) return (a + p[x + stride] + 1) >> 1;
  if (Phase == kPhaseH) return (a + p[x + 1] + 1) >> 1;
  // The four samples are summed before a single rounding: 0, 0, 0, 1 give 3 >> 2 = 0, where an
  // average of two averages would give 1.
  return (a + p[x + 1] + p[x + stride] + p[x + stride + 1] + 2) >> 2;
}

struct McForms {
  static void LoadIntra(const uint8_t* src, int32_t stride, int16_t* dst, int rows) {
    for (int r = 0; r < rows; ++r, src += stride, dst += 8) {
      for (int x = 0; x < 8; ++x) dst[x] = src[x];
    }
  }

  template <int Phase, bool KeepPrediction>
  static void OneRef(const uint8_t* cur, const uint8_t* ref, int32_t stride, int16_t* pred,
                     int16_t* err, int rows) {
    for (int r = 0; r < rows; ++r, cur += stride, ref += stride, err += 8) {
      for (int x = 0; x < 8; ++x) {
        const int p = Predict<Phase>(ref, stride, x);
        // Without KeepPrediction, pred is neither written nor advanced.
        if (KeepPrediction) pred[x] = static_cast<int16_t>(p);
        err[x] = static_cast<int16_t>(cur[x] - p);
      }
      if (KeepPrediction) pred += 8;
    }
  }

  template <int Phase1, int Phase2>
  static void TwoRef(const uint8_t* cur, const uint8_t* ref1, const uint8_t* ref2, int32_t stride,
                     int16_t* err, int rows) {
    for (int r = 0; r < rows; ++r, cur += stride, ref1 += stride, ref2 += stride, err += 8) {
      for (int x = 0; x < 8; ++x) {
        // Each reference is rounded to a whole sample first, then their mean rounds up again, so 3
        // and 4 predict 4.
        const int p =
            (Predict<Phase1>(ref1, stride, x) + Predict<Phase2>(ref2, stride, x) + 1) >> 1;
        err[x] = static_cast<int16_t>(cur[x] - p);
      }
    }
  }
};

}  // namespace

void FillMcPlain(McKernels* t) { FillMcTable<McForms>(t); }

}  // namespace venc
