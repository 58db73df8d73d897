#include <atomic>
#include <cstdlib>
#include <cstring>

#include "quintaloom/frame_kernels.h"

namespace quint {
namespace {

std::atomic<int> isaOverride{-1};

QuintIsa BestIsa() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") ? QuintIsa::Vector : QuintIsa::Scalar;
}

QuintIsa IsaFromEnvironment(QuintIsa best) {
  const char* text = std::getenv("KR4_QUINT_ISA");
  if (text != nullptr && std::strcmp(text, "scalar") == 0) return QuintIsa::Scalar;
  return best;
}

FrameKernels VectorForms() {
  __builtin_cpu_init();
  return {HalveSse2(),
          __builtin_cpu_supports("ssse3") ? Scale320Ssse3() : kFramePlainForms.scale320};
}

}  // namespace

QuintIsa CurrentQuintIsa() {
  static const QuintIsa best = BestIsa();
  static const QuintIsa chosen = IsaFromEnvironment(best);
  const int forced = isaOverride.load();
  if (forced < 0) return chosen;
  return forced <= static_cast<int>(best) ? static_cast<QuintIsa>(forced) : best;
}

void SetQuintIsaOverride(int isa) { isaOverride = (isa == 0 || isa == 1) ? isa : -1; }

const FrameKernels& FrameKernelsFor(QuintIsa isa) {
  static const FrameKernels vector = VectorForms();
  return isa == QuintIsa::Vector ? vector : kFramePlainForms;
}

}  // namespace quint
