/*
 * Holds a byte queue in one linear buffer: writers append behind the unread bytes, readers take
 * them from read_, and the space they leave in front is won back by moving the rest to the start
 * or by a reset once the queue is empty. Write and the write-pointer calls may move data, so
 * pointers obtained earlier must not be used after them. Writing in place takes three steps in
 * order: ask for a pointer, check the size stored, then Commit the bytes written.
 */
#include "audio_codecs/internal/byte_fifo.h"

#include <cstring>
#include <new>

namespace audio {

ByteFifo::~ByteFifo() { FreeOwned(); }

void ByteFifo::FreeOwned() {
  if (owns_ && base_ != nullptr) delete[] base_;
  base_ = nullptr;
}

void ByteFifo::Clear() {
  FreeOwned();
  read_ = nullptr;
  capacity_ = 0;
  fill_ = 0;
  total_ = 0;
}

bool ByteFifo::AllocateOwned(int32_t capacity) {
  // The spare bytes lie past capacity_, so no room calculation here counts them.
  base_ = new (std::nothrow) uint8_t[static_cast<size_t>(capacity) + kSpareBytes];
  if (base_ == nullptr) return false;
  read_ = base_;
  capacity_ = capacity;
  fill_ = 0;
  return true;
}

bool ByteFifo::Allocate(int32_t capacity, bool owns) {
  if (base_ != nullptr || capacity < 0 || (capacity == 0 && owns)) return false;
  owns_ = owns;
  total_ = 0;
  if (owns) return AllocateOwned(capacity);
  read_ = nullptr;
  capacity_ = 0;
  fill_ = 0;
  return true;
}

bool ByteFifo::Open(int32_t capacity, bool owns) {
  if (base_ != nullptr || capacity <= 0) return false;
  owns_ = owns;
  if (owns) return AllocateOwned(capacity);
  read_ = nullptr;
  capacity_ = 0;
  fill_ = 0;
  return true;
}

bool ByteFifo::Attach(uint8_t* buffer, int32_t size) {
  if (owns_ || size < 0 || (buffer == nullptr && size != 0)) return false;
  base_ = buffer;
  read_ = buffer;
  capacity_ = size;
  fill_ = 0;
  return true;
}

bool ByteFifo::Compact() {
  if (!owns_) return true;
  // False tells the caller that no room was gained. The move below needs memmove because the two
  // ranges may overlap.
  if (read_ == base_) return false;
  std::memmove(base_, read_, static_cast<size_t>(fill_));
  read_ = base_;
  return true;
}

bool ByteFifo::Write(const void* source, int32_t count) {
  if (count == 0) return true;
  if (source == nullptr || count < 0) return false;
  // With capacity 10, 4 bytes consumed and 5 waiting, Used() is 9; 3 more fit once compaction
  // brings it down to 5.
  if (Used() + count > capacity_) {
    // Only an owning FIFO may move its data; one compaction brings read to base.
    if (!owns_ || !Compact() || Used() + count > capacity_) return false;
  }
  std::memcpy(WritePosition(), source, static_cast<size_t>(count));
  fill_ += count;
  total_ += static_cast<uint64_t>(count);
  return true;
}

uint8_t* ByteFifo::WritePointerFor(int32_t& size, int32_t asked) {
  // The size stored may be smaller than the one asked for, even 0, so the caller has to test it.
  if (capacity_ - Used() <= asked) Compact();
  size = static_cast<int32_t>(capacity_ - Used());
  return WritePosition();
}

uint8_t* ByteFifo::GetWritePointer(int32_t& size) {
  return WritePointerFor(size, size == 0 ? fill_ : size);
}

uint8_t* ByteFifo::PrepareWrite(int32_t& size) {
  return WritePointerFor(size, size == 0 ? capacity_ : size);
}

bool ByteFifo::Commit(int32_t count) {
  if (count < 0 || Used() + count > capacity_) return false;
  fill_ += count;
  total_ += static_cast<uint64_t>(count);
  return true;
}

bool ByteFifo::Consume(int32_t count) {
  if (count < 0 || count > fill_) return false;
  read_ += count;
  fill_ -= count;
  // An empty queue regains its full capacity without a memmove.
  if (fill_ == 0) read_ = base_;
  return true;
}

bool ByteFifo::Discard(int32_t count) {
  if (count < 0 || count > fill_) return false;
  return owns_ ? Consume(count) : true;
}

bool ByteFifo::MakeRoomForPut(int32_t count) {
  if (count < 0) return false;
  if (capacity_ > Used() + count) return true;
  return owns_ && Compact() && capacity_ > Used() + count;
}

bool ByteFifo::PutBigEndian(uint32_t value, int32_t count) {
  if (!MakeRoomForPut(count)) return false;
  uint8_t* out = WritePosition();
  // Most significant byte first: 0x1234 with count 2 shifts by 8, then 0, and stores 0x12, 0x34.
  for (int32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
  fill_ += count;
  total_ += static_cast<uint64_t>(count);
  return true;
}

bool ByteFifo::PutByte(uint8_t value) { return PutBigEndian(value, 1); }
bool ByteFifo::PutBigEndian16(uint16_t value) { return PutBigEndian(value, 2); }
bool ByteFifo::PutBigEndian32(uint32_t value) { return PutBigEndian(value, 4); }

bool ByteFifo::PutStuffing(int32_t count) {
  if (!MakeRoomForPut(count)) return false;
  std::memset(WritePosition(), 0xFF, static_cast<size_t>(count));
  fill_ += count;
  total_ += static_cast<uint64_t>(count);
  return true;
}

}  // namespace audio
