#include <atomic>

#include "platform/cpu/cpu_features.h"
#include "quintaloom/frame_kernels.h"

namespace quint {
namespace {

std::atomic<int> isaOverride{-1};

QuintIsa BestIsa() { return Kr4CpuSupports(Kr4Cpu::Sse2) ? QuintIsa::Vector : QuintIsa::Scalar; }

FrameKernels VectorForms() {
  return {HalveSse2(), Kr4CpuSupports(Kr4Cpu::Ssse3) ? Scale320Ssse3() : kFramePlainForms.scale320};
}

}  // namespace

QuintIsa CurrentQuintIsa() {
  static const QuintIsa best = BestIsa();
  const int forced = isaOverride.load();
  if (forced < 0) return best;
  return forced <= static_cast<int>(best) ? static_cast<QuintIsa>(forced) : best;
}

void SetQuintIsaOverride(int isa) { isaOverride = (isa == 0 || isa == 1) ? isa : -1; }

const FrameKernels& FrameKernelsFor(QuintIsa isa) {
  static const FrameKernels vector = VectorForms();
  return isa == QuintIsa::Vector ? vector : kFramePlainForms;
}

}  // namespace quint
