#pragma once

#include "mpeg_video_encoder/kernels/kernel_choice.h"

#include <cstdint>

namespace venc {

// The coded picture format every stage of a run is configured from.
struct VideoFormat {
  int width = 0;
  int height = 0;
  int mbColumns = 0;
  int mbRows = 0;
  int chromaCode = 2;  // 2 for 4:2:0, 1 for 4:2:2
  bool interlaced = false;
  KernelChoice kernels;
  std::uint8_t maxFCodes[4] = {};  // forward h, v, backward h, v
};

inline VideoFormat MakeVideoFormat(int width, int height, int chromaCode, bool interlaced,
                                   KernelChoice kernels, const std::uint8_t maxFCodes[4]) {
  VideoFormat format;
  format.width = width;
  format.height = height;
  format.mbColumns = (width + 15) / 16;
  format.mbRows = (height + 15) / 16;
  format.chromaCode = chromaCode;
  format.interlaced = interlaced;
  format.kernels = kernels;
  for (int i = 0; i < 4; ++i) format.maxFCodes[i] = maxFCodes[i];
  return format;
}

}  // namespace venc
