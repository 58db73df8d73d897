/*
 * Assembles the kernel table by value: shared reorders and inverse quantisers first, so that a
 * vector set's own entries win, then quantisers by instruction set and level.
 */
#include "mpeg_video_encoder/kernels/quant_kernels.h"

#include "mpeg_video_encoder/kernels/quant_forms.h"

namespace venc {

QuantKernels QuantKernelsFor(KernelChoice choice, bool mpeg2) {
  QuantKernels t;
  FillReordersAndDequantisers(&t, mpeg2);
  if (choice.isa != Isa::Scalar) FillDequantisersSse2(&t, mpeg2);
  if (choice.isa == Isa::Scalar) FillQuantisersPlain(&t, choice.level);
  else if (choice.isa == Isa::Sse2) FillQuantisersSse2(&t, choice.level);
  else FillQuantisersAvx2(&t, choice.level);
  return t;
}

}  // namespace venc
