#pragma once

#include <cstdint>

namespace venc {

// Three 8-bit planes, rows a stride apart.
struct Planes {
  std::uint8_t* luma = nullptr;
  std::uint8_t* cb = nullptr;
  std::uint8_t* cr = nullptr;
  int lumaStride = 0;
  int chromaStride = 0;
};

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
