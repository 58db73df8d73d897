#pragma once

#include "mpeg_video_encoder/frame_filter.h"

#include <cstdint>

namespace venc {

// The encoder's description of the pictures it is handed, read by the input
// conversion at configuration and at every size change.
struct InputRecord {
  std::uint8_t topFieldFirst = 0;
  int inputLayout = 0;        // 0 the board's packed layout, else planar
  int inputChromaFormat = 1;  // 1 4:2:2, 2 4:2:0
  int inputInterlace = 0;     // 0 progressive
  FrameFilter* preFilter = nullptr;
  FrameFilter* externalFilter = nullptr;
  int lumaOffset = 0;
  int chromaOffset = 0;
};

}  // namespace venc
