#include "mpeg_video_encoder/input/chroma_converter.h"

#include <algorithm>

namespace venc {

ChromaConverter::ChromaConverter(int deliveredChroma, int codedChroma, bool topFieldFirst,
                                 KernelChoice choice)
    : choice_(choice),
      deliveredChroma_(deliveredChroma),
      codedChroma_(codedChroma),
      topFieldFirst_(topFieldFirst) {}

bool ChromaConverter::SetGeometry(int sizeCode, int width, int height, bool interlaced) {
  if (choice_.level < 1 || choice_.level > 3 || deliveredChroma_ != 1 || codedChroma_ != 2)
    return false;
  if (sizeCode == sizeCode_) return true;
  kernels_ = InputKernelsFor(choice_);
  width_ = width;
  height_ = height;
  interlaced_ = interlaced;
  sizeCode_ = sizeCode;
  return true;
}

void ChromaConverter::Convert(const Planes& planes) const {
  ConvertPlane(planes.cb, planes.chromaStride);
  ConvertPlane(planes.cr, planes.chromaStride);
}

void ChromaConverter::ConvertPlane(std::uint8_t* plane, int stride) const {
  auto row = [&](int y) { return plane + static_cast<std::ptrdiff_t>(y) * stride; };
  const int count = width_ / 2;
  if (!interlaced_) {
    // An odd last row pairs with itself rather than with the line below the picture.
    for (int j = 0; j < (height_ + 1) / 2; ++j)
      kernels_.average(row(2 * j), row(std::min(2 * j + 1, height_ - 1)), row(j), count);
    return;
  }
  // Field lines 2k and 2k + 1 of each parity are frame rows 4k + p and 4k + 2 + p; the
  // field that comes first in time leans on its upper line.
  for (int k = 0; k < height_ / 4; ++k) {
    std::uint8_t* evenUpper = row(4 * k);
    std::uint8_t* evenLower = row(4 * k + 2);
    std::uint8_t* oddUpper = row(4 * k + 1);
    std::uint8_t* oddLower = row(4 * k + 3);
    if (topFieldFirst_) {
      kernels_.weighted(evenUpper, evenLower, row(2 * k), count);
      kernels_.weighted(oddLower, oddUpper, row(2 * k + 1), count);
    } else {
      kernels_.weighted(evenLower, evenUpper, row(2 * k), count);
      kernels_.weighted(oddUpper, oddLower, row(2 * k + 1), count);
    }
  }
}

}  // namespace venc
