/*
 * Fills one table of transform function pointers for a speed level and instruction set. The
 * forward and inverse halves are chosen separately because they change at different levels:
 * forward after level 1, inverse at level 3.
 */
#include "mpeg_video_encoder/kernels/transform_kernels.h"

#include "mpeg_video_encoder/kernels/transform_forms.h"

namespace venc {

TransformKernels TransformKernelsFor(KernelChoice choice) {
  TransformKernels t;
  const bool vector = choice.isa != Isa::Scalar;
  if (choice.level <= 1) {
    // Level 1 distinguishes only scalar from vector, so an Avx2 choice takes the SSE2 form as
    // well.
    if (vector) FillForwardLevel1Sse2(t.forward, t.forwardPairs);
    else FillForwardLevel1(t.forward, t.forwardPairs);
  } else if (choice.isa == Isa::Avx2) {
    FillForwardMmxAvx2(t.forward, t.forwardPairs);
  } else if (vector) {
    FillForwardMmxSse2(t.forward, t.forwardPairs);
  } else {
    FillForwardMmxPlain(t.forward, t.forwardPairs);
  }
  if (choice.level >= 3) {
    if (choice.isa == Isa::Avx2) FillInverseFastAvx2(t.inverse, t.inversePairs);
    else if (vector) FillInverseFastSse2(t.inverse, t.inversePairs);
    else FillInverseFastPlain(t.inverse, t.inversePairs);
  } else if (vector) {
    // The last argument tells the kernels that the table is in MMX column order, so it must agree
    // with the mmxOrder passed to BuildIdctTable.
    FillInverseTableSse2(t.inverse, t.inversePairs, choice.level == 2);
  } else {
    FillInverseTablePlain(t.inverse, t.inversePairs, choice.level == 2);
  }
  return t;
}

}  // namespace venc
