// The board's view of host memory: the common buffers the driver allocated,
// each a 32-bit bus address range backed by host memory. The engines reach
// memory only through translate(); a transfer outside every buffer is logged
// and not made.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kernel {

class DmaSpace {
 public:
  explicit DmaSpace(uint32_t firstBusAddress) : next_(firstBusAddress) {}

  // Reserves a page-aligned bus address range for a buffer of the given size.
  uint32_t allocateBusRange(uint32_t size);
  void add(uint32_t busAddress, uint32_t size, uint8_t* memory);
  void remove(uint32_t busAddress);

  // Host memory for [busAddress, busAddress + length), held against removal
  // while the access lives; empty (and logged) when the range is not inside
  // one buffer.
  class Access {
   public:
    explicit operator bool() const { return memory_ != nullptr; }
    uint8_t* memory() const { return memory_; }

   private:
    friend class DmaSpace;
    std::unique_lock<std::mutex> guard_;
    uint8_t* memory_ = nullptr;
  };
  Access translate(uint32_t busAddress, uint32_t length, const char* what);

  std::vector<std::string> rejected() const;

 private:
  struct Buffer {
    uint32_t bus;
    uint32_t size;
    uint8_t* memory;
  };
  mutable std::mutex lock_;
  std::vector<Buffer> buffers_;
  std::vector<std::string> rejected_;
  uint64_t next_;
};

}  // namespace kernel
