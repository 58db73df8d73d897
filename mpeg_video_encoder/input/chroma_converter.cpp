#include "mpeg_video_encoder/input/chroma_converter.h"

#include <algorithm>

namespace venc {

ChromaConverter::ChromaConverter(int deliveredChroma_, int codedChroma_, bool topFieldFirst_,
                                 KernelChoice choice_)
    : choice(choice_),
      deliveredChroma(deliveredChroma_),
      codedChroma(codedChroma_),
      topFieldFirst(topFieldFirst_) {}

bool ChromaConverter::SetGeometry(int sizeCode_, int width_, int height_, bool interlaced_) {
  if (choice.level < 1 || choice.level > 3 || deliveredChroma != 1 || codedChroma != 2)
    return false;
  if (sizeCode_ == sizeCode) return true;
  kernels = InputKernelsFor(choice);
  width = width_;
  height = height_;
  interlaced = interlaced_;
  sizeCode = sizeCode_;
  return true;
}

void ChromaConverter::Convert(const Planes& planes) const {
  ConvertPlane(planes.cb, planes.chromaStride);
  ConvertPlane(planes.cr, planes.chromaStride);
}

void ChromaConverter::ConvertPlane(std::uint8_t* plane, int stride) const {
  auto row = [&](int y) { return plane + static_cast<std::ptrdiff_t>(y) * stride; };
  const int count = width / 2;
  if (!interlaced) {
    // An odd last row pairs with itself rather than with the line below the picture.
    for (int j = 0; j < (height + 1) / 2; ++j)
      kernels.average(row(2 * j), row(std::min(2 * j + 1, height - 1)), row(j), count);
    return;
  }
  // Field lines 2k and 2k + 1 of each parity are frame rows 4k + p and 4k + 2 + p; the
  // field that comes first in time leans on its upper line.
  for (int k = 0; k < height / 4; ++k) {
    std::uint8_t* evenUpper = row(4 * k);
    std::uint8_t* evenLower = row(4 * k + 2);
    std::uint8_t* oddUpper = row(4 * k + 1);
    std::uint8_t* oddLower = row(4 * k + 3);
    if (topFieldFirst) {
      kernels.weighted(evenUpper, evenLower, row(2 * k), count);
      kernels.weighted(oddLower, oddUpper, row(2 * k + 1), count);
    } else {
      kernels.weighted(evenLower, evenUpper, row(2 * k), count);
      kernels.weighted(oddUpper, oddLower, row(2 * k + 1), count);
    }
  }
}

}  // namespace venc
