/*
 * Picks the SSE2 or plain image kernels: the processor's best form is found once and kept, and the
 * process-wide override can only lower it. Setting any value other than the two forms removes the
 * override.
 */
#include <atomic>

#include "board_control/image/image_resizer.h"
#include "platform/cpu/cpu_features.h"

namespace boardimg {
namespace {

std::atomic<int> isaOverride{-1};

ImageIsa BestIsa() { return Kr4CpuSupports(Kr4Cpu::Sse2) ? ImageIsa::Sse2 : ImageIsa::Scalar; }

}  // namespace

ImageIsa CurrentImageIsa() {
  static const ImageIsa best = BestIsa();
  const int forced = isaOverride.load();
  if (forced < 0) return best;
  return forced <= static_cast<int>(best) ? static_cast<ImageIsa>(forced) : best;
}

void SetImageIsaOverride(int isa) {
  isaOverride =
      (isa == static_cast<int>(ImageIsa::Scalar) || isa == static_cast<int>(ImageIsa::Sse2)) ? isa
                                                                                             : -1;
}

}  // namespace boardimg
