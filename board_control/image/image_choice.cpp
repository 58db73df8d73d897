#include <atomic>
#include <cstdlib>
#include <cstring>

#include "board_control/image/image_resizer.h"

namespace boardimg {
namespace {

std::atomic<int> isaOverride{-1};

ImageIsa BestIsa() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") ? ImageIsa::Sse2 : ImageIsa::Scalar;
}

// The processor's best form unless KR4_IMAGE_ISA asks for a lower one.
ImageIsa IsaFromEnvironment(ImageIsa best) {
  const char* text = std::getenv("KR4_IMAGE_ISA");
  if (text != nullptr && std::strcmp(text, "scalar") == 0) return ImageIsa::Scalar;
  return best;
}

}  // namespace

ImageIsa CurrentImageIsa() {
  static const ImageIsa best = BestIsa();
  static const ImageIsa chosen = IsaFromEnvironment(best);
  const int forced = isaOverride.load();
  if (forced < 0) return chosen;
  return forced <= static_cast<int>(best) ? static_cast<ImageIsa>(forced) : best;
}

void SetImageIsaOverride(int isa) {
  isaOverride =
      (isa == static_cast<int>(ImageIsa::Scalar) || isa == static_cast<int>(ImageIsa::Sse2)) ? isa
                                                                                             : -1;
}

}  // namespace boardimg
