#include <atomic>

#include "board_control/image_scaling/image_resizer.h"
#include "cpu/cpu_features.h"

namespace boardimg {
namespace {

std::atomic<int> isaOverride{-1};

ImageIsa BestIsa(Kr4Cpu level) { return level >= Kr4Cpu::Sse2 ? ImageIsa::Sse2 : ImageIsa::Scalar; }

}  // namespace

ImageIsa CurrentImageIsa() {
  static const ImageIsa best = BestIsa(Kr4CpuLevel());
  // The override may pass KR4_CPU, not the processor.
  static const ImageIsa most = BestIsa(Kr4CpuDetected());
  const int forced = isaOverride.load();
  if (forced < 0) return best;
  return forced <= static_cast<int>(most) ? static_cast<ImageIsa>(forced) : most;
}

void SetImageIsaOverride(int isa) {
  isaOverride =
      (isa == static_cast<int>(ImageIsa::Scalar) || isa == static_cast<int>(ImageIsa::Sse2)) ? isa
                                                                                             : -1;
}

}  // namespace boardimg
