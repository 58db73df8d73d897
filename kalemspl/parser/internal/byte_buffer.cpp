/*
 * Keeps the unread bytes between a read and a write position in one block. Writing goes through
 * EnsureSpace, which first slides the unread bytes to the start and only then lets an owned block
 * grow. Reading hands out pointers into the block, not copies, so they hold only until the next
 * write, Compact or Free.
 */
#include "kalemspl/parser/internal/byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace kalem {

namespace {

// Rounds up to a power-of-two alignment: 0x1005 with 32 gives 0x1020. The start moves by at most
// 31 bytes, which the extra kAlignment bytes of an allocation cover.
uint8_t* Aligned(void* raw, uintptr_t alignment) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  return reinterpret_cast<uint8_t*>((address + alignment - 1) & ~(alignment - 1));
}

}  // namespace

ByteBuffer::~ByteBuffer() { Free(); }

bool ByteBuffer::Allocate(int32_t capacity) {
  Free();
  if (capacity < 0) return false;
  raw_ = std::malloc(static_cast<size_t>(capacity) + kAlignment);
  if (raw_ == nullptr) return false;
  data_ = Aligned(raw_, kAlignment);
  capacity_ = capacity;
  return true;
}

bool ByteBuffer::Attach(uint8_t* block, int32_t size) {
  Free();
  if (block == nullptr || size < 0) return false;
  // raw_ stays null, so Free does not release the caller's block, and owned_ false keeps Grow off
  // it.
  owned_ = false;
  data_ = block;
  capacity_ = size;
  return true;
}

void ByteBuffer::Free() {
  owned_ = true;
  std::free(raw_);
  raw_ = nullptr;
  data_ = nullptr;
  capacity_ = 0;
  ResetPositions();
}

bool ByteBuffer::Write(const uint8_t* source, int32_t n) {
  int32_t room = n;
  if (n < 0 || !EnsureSpace(&room) || room < n) return false;
  if (n > 0) std::memcpy(data_ + write_, source, static_cast<size_t>(n));
  write_ += n;
  return true;
}

// For bytes the caller has put at GetWritePointer's address. Commit no more than the room reported
// there and read nothing in between, or EnsureSpace may move the write position first.
bool ByteBuffer::CommitWrite(int32_t n) {
  int32_t room = n;
  if (n < 0 || !EnsureSpace(&room) || room < n) return false;
  write_ += n;
  return true;
}

bool ByteBuffer::Skip(int32_t n) {
  if (!HasBlock() || n < 0 || n > Available()) return false;
  read_ += n;
  return true;
}

bool ByteBuffer::Unwrite(int32_t n) {
  if (!HasBlock() || n < 0 || n > Available()) return false;
  write_ -= n;
  return true;
}

bool ByteBuffer::Read(const uint8_t** out, int32_t n) {
  if (!Peek(out, n)) return false;
  read_ += n;
  return true;
}

bool ByteBuffer::Peek(const uint8_t** out, int32_t n) const {
  *out = nullptr;
  if (!HasBlock() || n < 0 || n > Available()) return false;
  *out = data_ + read_;
  return true;
}

bool ByteBuffer::Compact() {
  if (!HasBlock() || read_ > write_) return false;
  if (read_ == 0) return true;
  std::memmove(data_, data_ + read_, static_cast<size_t>(write_ - read_));
  write_ -= read_;
  read_ = 0;
  return true;
}

bool ByteBuffer::EnsureSpace(int32_t* n) {
  if (!HasBlock()) return false;
  if (read_ == write_) Compact();
  if (*n > 0 && *n > capacity_ - write_) {
    Compact();
    // Grow doubles once, so success can still leave less room than asked: an empty block of 100
    // asked for 300 reports 200, and Write then refuses.
    if (*n > capacity_ - write_ && (!owned_ || !Grow())) return false;
  }
  *n = capacity_ - write_;
  return true;
}

bool ByteBuffer::GetWritePointer(uint8_t** out, int32_t* n) {
  if (!EnsureSpace(n)) return false;
  *out = data_ + write_;
  return true;
}

// One doubling per call; the buffered bytes keep their offsets from the block start.
bool ByteBuffer::Grow() {
  if (capacity_ > (INT32_MAX - static_cast<int32_t>(kAlignment)) / 2) return false;
  const int32_t capacity = 2 * capacity_;
  const size_t offset = static_cast<size_t>(data_ - static_cast<uint8_t*>(raw_));
  void* raw = std::realloc(raw_, static_cast<size_t>(capacity) + kAlignment);
  // The old block is still valid here, so a failed growth loses no data.
  if (raw == nullptr) return false;
  uint8_t* data = Aligned(raw, kAlignment);
  const size_t shift = static_cast<size_t>(data - static_cast<uint8_t*>(raw));
  // realloc may move the block to another alignment: the bytes follow the new start.
  if (shift != offset)
    std::memmove(data, static_cast<uint8_t*>(raw) + offset, static_cast<size_t>(write_));
  raw_ = raw;
  data_ = data;
  capacity_ = capacity;
  return true;
}

}  // namespace kalem
