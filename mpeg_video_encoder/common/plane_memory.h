#pragma once

#include "mpeg_video_encoder/common/aligned_allocator.h"
#include "mpeg_video_encoder/frame_filter.h"

#include <cstddef>
#include <cstdint>

namespace venc {

// Picture planes of a coded size: room for the picture, its edge lines and
// strides of up to the width plus 32.
inline std::size_t LumaPlaneBytes(int width, int height) {
  return static_cast<std::size_t>(width + 32) * static_cast<std::size_t>(height + 32);
}
inline std::size_t ChromaPlaneBytes(int width, int height) {
  return LumaPlaneBytes(width, height) / 2;
}

// A zeroed plane with a margin on both sides, so that the shifted unpacking
// may start a row up to 31 bytes early and the filters' neighbour reads just
// outside a row always meet defined bytes. Null when the heap refuses.
std::uint8_t* AllocatePlane(AlignedAllocator& allocator, std::size_t bytes);
void FreePlane(AlignedAllocator& allocator, std::uint8_t* plane);

}  // namespace venc
