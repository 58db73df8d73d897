// A byte ring between the transport multiplexing component and the library:
// packets go in whole or not at all, the library's input callback takes out
// what fits. A ring given a limit grows up to it when a packet does not fit.
// Each operation holds the ring's own mutex when it has one.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/mutex_handle.h"

namespace tsmuxc {

class MuxInputRing {
 public:
  explicit MuxInputRing(bool withMutex);
  ~MuxInputRing();
  MuxInputRing(const MuxInputRing&) = delete;
  MuxInputRing& operator=(const MuxInputRing&) = delete;

  // Replaces the buffer with an empty one of size bytes, which may grow to limit bytes; false
  // when it cannot be had.
  bool Allocate(std::uint32_t size, std::uint32_t limit = 0);
  // All of count bytes or nothing: false when they do not fit.
  bool Write(const std::uint8_t* data, std::uint32_t count);
  // Up to max bytes into destination; the count read.
  std::uint32_t Read(std::uint32_t max, std::uint8_t* destination);
  // Takes back the last count bytes written; false, taking nothing, when it holds fewer.
  bool Unwrite(std::uint32_t count);
  // Forgets what the ring holds and keeps the buffer.
  void Clear();
  std::uint32_t GetCount();
  // The bytes read out since the last Clear.
  std::uint64_t Taken();
  bool IsEmpty() { return GetCount() == 0; }
  bool IsFull();
  void Free();

 private:
  class Hold;
  // Moves the content into a buffer of at least size bytes; false when none can be had.
  bool Grow(std::uint32_t size);

  std::uint32_t capacity_ = 0;
  std::uint32_t limit_ = 0;
  std::uint32_t fill_ = 0;
  std::uint32_t read_ = 0;
  std::uint32_t write_ = 0;
  std::uint64_t taken_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::unique_ptr<CMutexHandle> mutex_;
};

}  // namespace tsmuxc
