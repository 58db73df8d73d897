// Which forms the conversions use: the widest at the processor's level (platform/cpu), or
// a process-wide override.
#include <atomic>

#include "cpu/cpu_features.h"
#include "stream_components/still_image/still_kernels.h"

namespace stillimg {
namespace {

std::atomic<int> isaOverride{-1};

StillIsa BestIsa(Kr4Cpu level) {
  if (level >= Kr4Cpu::Avx2) return StillIsa::Avx2;
  return level >= Kr4Cpu::Sse2 ? StillIsa::Sse2 : StillIsa::Scalar;
}

StillIsa Lowest(StillIsa a, StillIsa b) {
  return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

}  // namespace

StillIsa CurrentStillIsa() {
  static const StillIsa best = BestIsa(Kr4CpuLevel());
  // The override may pass KR4_CPU, not the processor.
  static const StillIsa most = BestIsa(Kr4CpuDetected());
  const int forced = isaOverride.load();
  if (forced < 0) return best;
  return Lowest(static_cast<StillIsa>(forced), most);
}

void SetStillIsaOverride(int isa) {
  isaOverride = isa >= static_cast<int>(StillIsa::Scalar) && isa <= static_cast<int>(StillIsa::Avx2)
                    ? isa
                    : -1;
}

const StillKernels& StillKernelsFor(StillIsa isa) {
  switch (isa) {
    case StillIsa::Avx2:
      return Avx2Still();
    case StillIsa::Sse2:
      return kSse2Still;
    default:
      return kPlainStill;
  }
}

}  // namespace stillimg
