/*
 * Maps a form to its kernel table and computes resampling steps.
 */
#include "board_control/image_scaling/image_kernels.h"

namespace boardimg {

const ImageKernels& ImageKernelsFor(ImageIsa isa) {
  return isa == ImageIsa::Sse2 ? kSse2Forms : kPlainForms;
}

// destination must not be 1, as the divisor is one less; half the divisor is added to round.
std::uint32_t ResizeStep(int source, int destination) {
  const std::int64_t span = static_cast<std::int64_t>(source - 2) * 65536;
  return static_cast<std::uint32_t>((span + (destination - 1) / 2) / (destination - 1));
}

}  // namespace boardimg
