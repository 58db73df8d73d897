// SSE2 quantisers.
#include "mpeg_video_encoder/kernels/quant_simd_forms.h"

namespace venc {

// Levels below 3 get the signed-product forms, others the magnitude forms.
void FillQuantisersSse2(QuantKernels* t, int level) {
  FillQuantisers<quant_simd::SimdForms<quant_simd::ScalarGather>>(t, level);
}

}  // namespace venc
