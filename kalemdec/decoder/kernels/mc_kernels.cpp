/*
 * Chooses the motion-compensation table; a level out of range becomes 0, which is plain in every
 * form.
 */
#include "kalemdec/decoder/kernels/mc_kernels.h"

#include "kalemdec/decoder/kernels/mc_forms.h"

namespace kalem {

const McKernels& McKernelsFor(int level, KernelForm form) {
  const int l = level < 0 || level > kMaxDecoderLevel ? 0 : level;
  return l > 0 && form != KernelForm::Model ? kMcSse2[l] : kMcPlain[l];
}

}  // namespace kalem
