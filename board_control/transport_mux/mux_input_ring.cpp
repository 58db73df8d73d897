/*
 * A byte ring that grows on demand up to a limit, with an optional mutex. Write stores all of its
 * bytes or none, while Read hands out as many as there are. The fill count, not the two positions,
 * tells an empty ring from a full one. Allocate has to succeed before any bytes can be written.
 */
#include "board_control/transport_mux/mux_input_ring.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace tsmuxc {
namespace {

// The ring's mutex is never contended in the component; a wait that runs out
// goes on all the same.
constexpr DWORD kLockWaitMs = 10000;

}  // namespace

// Locks for one scope, and unlocks only if the wait succeeded. Without a mutex it does nothing.
class MuxInputRing::Hold {
 public:
  explicit Hold(MuxInputRing& ring) : mutex_(ring.mutex_.get()) {
    owned_ = mutex_ && mutex_->Wait(kLockWaitMs);
  }
  ~Hold() {
    if (owned_) mutex_->Unlock();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CMutexHandle* mutex_;
  bool owned_ = false;
};

MuxInputRing::MuxInputRing(bool withMutex) {
  if (withMutex) mutex_ = std::make_unique<CMutexHandle>();
}

MuxInputRing::~MuxInputRing() = default;

bool MuxInputRing::Allocate(std::uint32_t size, std::uint32_t limit) {
  Hold hold(*this);
  buffer_.reset(new (std::nothrow) std::uint8_t[size]);
  capacity_ = buffer_ ? size : 0;
  // A limit below the size is raised to it, so such a ring never grows.
  limit_ = std::max(capacity_, limit);
  fill_ = read_ = write_ = 0;
  return buffer_ != nullptr;
}

// Runs under the lock taken by Write, which has already checked the size against the limit.
// Capacity 1000 with 1100 needed and a limit of 1500 grows to 1500. A failed allocation leaves the
// ring as it was.
bool MuxInputRing::Grow(std::uint32_t size) {
  const std::uint32_t grown = std::uint32_t(
      std::min<std::uint64_t>(limit_, std::max<std::uint64_t>(size, std::uint64_t(capacity_) * 2)));
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[grown]);
  if (!buffer) return false;
  const std::uint32_t first = std::min(fill_, capacity_ - read_);
  std::memcpy(buffer.get(), buffer_.get() + read_, first);
  std::memcpy(buffer.get() + first, buffer_.get(), fill_ - first);
  buffer_ = std::move(buffer);
  capacity_ = grown;
  read_ = 0;
  write_ = fill_ % capacity_;
  return true;
}

bool MuxInputRing::Write(const std::uint8_t* data, std::uint32_t count) {
  Hold hold(*this);
  if (count == 0) return true;
  // Summed in 64 bits, so a huge count cannot wrap and pass the limit check.
  const std::uint64_t needed = std::uint64_t(fill_) + count;
  if (needed > limit_ || !buffer_) return false;
  if (needed > capacity_ && !Grow(std::uint32_t(needed))) return false;
  // With capacity 10, write position 8 and 5 bytes, 2 go to the end, 3 to the front, and the
  // position becomes 3.
  const std::uint32_t first = std::min(count, capacity_ - write_);
  std::memcpy(buffer_.get() + write_, data, first);
  std::memcpy(buffer_.get(), data + first, count - first);
  write_ = (write_ + count) % capacity_;
  fill_ += count;
  return true;
}

std::uint32_t MuxInputRing::Read(std::uint32_t max, std::uint8_t* destination) {
  Hold hold(*this);
  const std::uint32_t count = std::min(max, fill_);
  if (count == 0) return 0;
  const std::uint32_t first = std::min(count, capacity_ - read_);
  std::memcpy(destination, buffer_.get() + read_, first);
  std::memcpy(destination + first, buffer_.get(), count - first);
  read_ = (read_ + count) % capacity_;
  fill_ -= count;
  taken_ += count;
  return count;
}

// Takes back the newest bytes, provided they have not been read yet.
bool MuxInputRing::Unwrite(std::uint32_t count) {
  Hold hold(*this);
  if (count > fill_) return false;
  // Skipping a zero count avoids a modulo by zero when there is no buffer.
  if (count > 0) write_ = std::uint32_t((std::uint64_t(write_) + capacity_ - count) % capacity_);
  fill_ -= count;
  return true;
}

void MuxInputRing::Clear() {
  Hold hold(*this);
  fill_ = read_ = write_ = 0;
  taken_ = 0;
}

std::uint32_t MuxInputRing::GetCount() {
  Hold hold(*this);
  return fill_;
}

std::uint64_t MuxInputRing::Taken() {
  Hold hold(*this);
  return taken_;
}

bool MuxInputRing::IsFull() {
  Hold hold(*this);
  // Compares with the present capacity, not the limit, so a full ring may still grow on the next
  // Write.
  return fill_ == capacity_;
}

void MuxInputRing::Free() {
  Hold hold(*this);
  buffer_.reset();
  capacity_ = limit_ = fill_ = read_ = write_ = 0;
}

}  // namespace tsmuxc
