/*
 * Picks the kernel table for the chosen instruction set and passes the level through, falling back
 * to the plain models for Scalar.
 */
#include "mpeg_video_encoder/input/input_kernels.h"

#include "mpeg_video_encoder/input/input_forms.h"

namespace venc {

InputKernels InputKernelsFor(KernelChoice choice) {
  switch (choice.isa) {
    case Isa::Avx2:
      return InputKernelsAvx2(choice.level);
    case Isa::Sse2:
      return InputKernelsSse2(choice.level);
    case Isa::Scalar:
      break;
  }
  return InputKernelsPlain(choice.level);
}

}  // namespace venc
