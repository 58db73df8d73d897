/*
 * Chooses the pixel-store kernels: plain code for Scalar, the SSE2 ones for every other
 * instruction set.
 */
#include "mpeg_video_encoder/kernels/store_kernels.h"

#include "mpeg_video_encoder/kernels/store_forms.h"

namespace venc {

StoreKernels StoreKernelsFor(KernelChoice choice) {
  return choice.isa == Isa::Scalar ? StoreKernelsPlain(choice.level)
                                   : StoreKernelsSse2(choice.level);
}

}  // namespace venc
