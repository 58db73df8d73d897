#pragma once

#include "mpeg_video_encoder/internal/plane_memory.h"

namespace venc {

// A filter stage of the input conversion: the encoder's pre-filter, or the
// host's post-processing filter, which is called with the same planes as
// source and destination.
class FrameFilter {
 public:
  virtual ~FrameFilter() = default;
  virtual bool Filter(const Planes& source, const Planes& destination) = 0;
  virtual bool Reconfigure(int sizeCode, int width, int height, bool interlaced) = 0;
};

}  // namespace venc
