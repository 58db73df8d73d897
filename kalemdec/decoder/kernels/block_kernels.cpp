#include "kalemdec/decoder/kernels/block_kernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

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
  static const ScaleTable table;
  return table.scale;
}

KernelForm BestVectorForm() {
  static const KernelForm form = [] {
    const char* isa = std::getenv("KALEM_DEC_ISA");
    if (isa != nullptr && std::strcmp(isa, "sse2") == 0) return KernelForm::Sse2;
    return __builtin_cpu_supports("avx2") ? KernelForm::Avx2 : KernelForm::Sse2;
  }();
  return form;
}

const BlockKernels& BlockKernelsFor(int level, KernelForm form) {
  if (level <= 0 || form == KernelForm::Model) return kBlockKernelsPlain;
  if (form == KernelForm::Vector) form = BestVectorForm();
  return form == KernelForm::Avx2 ? kBlockKernelsAvx2 : kBlockKernelsSse2;
}

}  // namespace kalem
