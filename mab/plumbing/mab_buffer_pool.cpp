/*
 * Both pools pass their free list one function that makes an object, giving null when memory runs
 * out, and one that prepares it for use.
 */
#include "mab/plumbing/mab_buffer_pool.h"

#include <new>

MAB_MediaBuffer* MAB_BufferPool::getBuffer(const void* data, uint32_t size, int64_t timeStamp) {
  return list_.take([] { return new (std::nothrow) MAB_MediaBuffer; },
                    [&](MAB_MediaBuffer* buffer) { return buffer->set(data, size, timeStamp); });
}

MAB_VBIData* MAB_VBIPool::get() {
  return list_.take(
      [] {
        return new (std::nothrow) MAB_VBIData{{0x80, 0x80, 0x80, 0x80}, nullptr};
      },
      [](MAB_VBIData*) { return true; });
}
