/*
 * Backs each DMA buffer with a shared memory file, so that the driver's mapping, a client's
 * mapping and the board's bus range all reach the same bytes.
 */
#include "kernel/common_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kernel {

std::unique_ptr<CommonBuffer> DmaAdapter::allocateCommonBuffer(uint32_t size) {
  uint32_t bus = space_.allocateBusRange(size);
  if (bus == 0) return nullptr;
  int fd = memfd_create("kr4-dma", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* kernel = MAP_FAILED;
  if (ftruncate(fd, size) == 0)
    kernel = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (kernel == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto memory = static_cast<uint8_t*>(kernel);
  space_.add(bus, size, memory);
  return std::unique_ptr<CommonBuffer>(new CommonBuffer(space_, fd, memory, bus, size));
}

CommonBuffer::~CommonBuffer() {
  // Goes first: remove() waits for a live Access to end, so no transfer is still using the pages
  // when they are unmapped.
  space_.remove(bus_);
  munmap(kernel_, size_);
  close(fd_);
}

void* CommonBuffer::mapIntoProcess() const {
  // MAP_32BIT keeps the address low enough to fit a 32-bit word.
  void* address = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT, fd_, 0);
  return address == MAP_FAILED ? nullptr : address;
}

void CommonBuffer::unmapFromProcess(void* address) const {
  if (address) munmap(address, size_);
}

}  // namespace kernel
