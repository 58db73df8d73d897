// DMA adapters and common buffers: host memory the board reaches by a 32-bit
// bus address. Each buffer is a memory file mapped once for the driver; the
// opening process gets a second mapping of the same pages below 4 GB, so the
// 32-bit words of the buffer descriptors can carry its addresses.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/dma_space.h"

namespace kernel {

class CommonBuffer {
 public:
  ~CommonBuffer();
  CommonBuffer(const CommonBuffer&) = delete;
  CommonBuffer& operator=(const CommonBuffer&) = delete;

  uint8_t* kernelAddress() const { return kernel_; }
  uint32_t busAddress() const { return bus_; }
  uint32_t size() const { return size_; }

  // Maps the buffer's pages into the opening process; null on failure.
  void* mapIntoProcess() const;
  void unmapFromProcess(void* address) const;

 private:
  friend class DmaAdapter;
  CommonBuffer(DmaSpace& space, int fd, uint8_t* kernel, uint32_t bus, uint32_t size)
      : space_(space), fd_(fd), kernel_(kernel), bus_(bus), size_(size) {}

  DmaSpace& space_;
  int fd_;
  uint8_t* kernel_;
  uint32_t bus_;
  uint32_t size_;
};

// A bus-master adapter with 32-bit addresses and a maximum transfer length.
class DmaAdapter {
 public:
  DmaAdapter(DmaSpace& space, uint32_t maximumTransfer)
      : space_(space), mapRegisters_((maximumTransfer >> 12) + 1) {}

  uint32_t mapRegisters() const { return mapRegisters_; }
  // Null when memory or bus addresses run out.
  std::unique_ptr<CommonBuffer> allocateCommonBuffer(uint32_t size);

 private:
  DmaSpace& space_;
  uint32_t mapRegisters_;
};

}  // namespace kernel
