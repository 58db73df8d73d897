/*
 * Chooses between the plain and vector scalers: a process-wide level, or an override, names the
 * form, and a table of function pointers delivers it.
 */
#include "cpu/cpu_features.h"
#include "quintaloom/internal/frame_kernels.h"

namespace quint {
namespace {

Kr4FormChoice choice({0, 1, 1, 1, 1});

FrameKernels VectorForms() {
  return {HalveSse2(), Kr4CpuSupports(Kr4Cpu::Ssse3) ? Scale320Ssse3() : kFramePlainForms.scale320};
}

}  // namespace

QuintIsa CurrentQuintIsa() { return static_cast<QuintIsa>(choice.Current()); }

void SetQuintIsaOverride(int isa) { choice.SetOverride(isa); }

const FrameKernels& FrameKernelsFor(QuintIsa isa) {
  // Built on first use; without SSSE3 it pairs the SSE2 halving with the plain 320 scaler.
  static const FrameKernels vector = VectorForms();
  return isa == QuintIsa::Vector ? vector : kFramePlainForms;
}

}  // namespace quint
