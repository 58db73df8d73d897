/*
 * Places a plane 32 bytes inside a zeroed block, which preserves its alignment; freeing steps back
 * by the same margin.
 */
#include "mpeg_video_encoder/common/plane_memory.h"

#include <cstring>

namespace venc {
namespace {

constexpr std::size_t kMargin = AlignedAllocator::kAlignment;

}  // namespace

std::uint8_t* AllocatePlane(AlignedAllocator& allocator, std::size_t bytes) {
  auto* block = static_cast<std::uint8_t*>(allocator.Allocate(bytes + 2 * kMargin));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, bytes + 2 * kMargin);
  return block + kMargin;
}

void FreePlane(AlignedAllocator& allocator, std::uint8_t* plane) {
  // Stepping back from null would slip past the null test in Free.
  if (plane != nullptr) allocator.Free(plane - kMargin);
}

}  // namespace venc
