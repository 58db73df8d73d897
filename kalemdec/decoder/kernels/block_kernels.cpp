/*
 * Builds the transform's scale factors once and chooses the table of block routines by level and
 * form, resolving a general vector request to what the processor supports.
 */
#include "kalemdec/decoder/kernels/block_kernels.h"

#include <cmath>

#include "cpu/cpu_features.h"
#include "kalemdec/decoder/kernels/block_forms.h"

namespace kalem {
namespace {

struct ScaleTable {
  alignas(32) float scale[64];
  ScaleTable() {
    const double pi = std::acos(-1.0);
    double s[8];
    for (int k = 0; k < 8; ++k) s[k] = k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16);
    for (int p = 0; p < 64; ++p) scale[p] = static_cast<float>(s[p / 8] * s[p % 8] / 8.0);
  }
};

}  // namespace

const float* AanScales() {
  // Built on the first call, so the vector forms' start-up initialisers can read it whatever order
  // the files initialise in.
  static const ScaleTable table;
  return table.scale;
}

KernelForm BestVectorForm() {
  // SSE2 is the floor: levels 1 and 2 are defined as SSE2 forms.
  static const KernelForm form = Kr4CpuSupports(Kr4Cpu::Avx2) ? KernelForm::Avx2 : KernelForm::Sse2;
  return form;
}

const BlockKernels& BlockKernelsFor(int level, KernelForm form) {
  if (level <= 0 || form == KernelForm::Model) return kBlockKernelsPlain;
  if (form == KernelForm::Vector) form = BestVectorForm();
  return form == KernelForm::Avx2 ? kBlockKernelsAvx2 : kBlockKernelsSse2;
}

}  // namespace kalem
