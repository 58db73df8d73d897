/*
 * Hands out bus ranges in rising order without reusing them, and turns bus addresses into host
 * pointers under one lock shared with add() and remove().
 */
#include "kernel/dma_space.h"

#include <algorithm>
#include <cstdio>

namespace kernel {

uint32_t DmaSpace::allocateBusRange(uint32_t size) {
  std::lock_guard<std::mutex> guard(lock_);
  constexpr uint64_t kPage = 0x1000;
  uint64_t bus = next_;
  uint64_t end = bus + size;
  if (end > 0xFFFFF000u) return 0;
  // From 0x10000, a size of 0x1800 ends at 0x11800, so the next range starts at 0x12000.
  next_ = (end + kPage - 1) / kPage * kPage;
  return static_cast<uint32_t>(bus);
}

void DmaSpace::add(uint32_t busAddress, uint32_t size, uint8_t* memory) {
  std::lock_guard<std::mutex> guard(lock_);
  buffers_.push_back({busAddress, size, memory});
}

void DmaSpace::remove(uint32_t busAddress) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(buffers_, [&](const Buffer& b) { return b.bus == busAddress; });
}

DmaSpace::Access DmaSpace::translate(uint32_t busAddress, uint32_t length, const char* what) {
  Access access;
  // The lock travels with the result, even an empty one, so a thread must drop its Access before
  // calling this object again.
  access.guard_ = std::unique_lock<std::mutex>(lock_);
  for (const Buffer& b : buffers_) {
    uint64_t offset = uint64_t{busAddress} - b.bus;
    // The first test discards offsets that wrapped below the buffer's start.
    if (busAddress >= b.bus && offset + length <= b.size) {
      access.memory_ = b.memory + offset;
      return access;
    }
  }
  char line[96];
  std::snprintf(line, sizeof line, "%s: %u bytes at bus 0x%08X outside the DMA buffers", what,
                length, busAddress);
  if (rejected_.size() < 1000) rejected_.push_back(line);
  return access;
}

std::vector<std::string> DmaSpace::rejected() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rejected_;
}

}  // namespace kernel
