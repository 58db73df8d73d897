/*
 * Picks the plain or the vector frame kernels from the processor level. An override can force
 * either form, but a forced vector form falls back to what the detected processor can run.
 */
#include <atomic>

#include "cpu/cpu_features.h"
#include "quintaloom/internal/frame_kernels.h"

namespace quint {
namespace {

std::atomic<int> isaOverride{-1};

QuintIsa BestIsa(Kr4Cpu level) {
  return level >= Kr4Cpu::Sse2 ? QuintIsa::Vector : QuintIsa::Scalar;
}

FrameKernels VectorForms() {
  // The two kernels need different levels, so with SSE2 alone the table pairs a vector halve with
  // the plain scale320.
  return {HalveSse2(), Kr4CpuSupports(Kr4Cpu::Ssse3) ? Scale320Ssse3() : kFramePlainForms.scale320};
}

}  // namespace

QuintIsa CurrentQuintIsa() {
  static const QuintIsa best = BestIsa(Kr4CpuLevel());
  // The override may pass KR4_CPU, not the processor.
  static const QuintIsa most = BestIsa(Kr4CpuDetected());
  const int forced = isaOverride.load();
  if (forced < 0) return best;
  return forced <= static_cast<int>(most) ? static_cast<QuintIsa>(forced) : most;
}

// Any value but 0 and 1 clears the override.
void SetQuintIsaOverride(int isa) { isaOverride = (isa == 0 || isa == 1) ? isa : -1; }

const FrameKernels& FrameKernelsFor(QuintIsa isa) {
  static const FrameKernels vector = VectorForms();
  return isa == QuintIsa::Vector ? vector : kFramePlainForms;
}

}  // namespace quint
