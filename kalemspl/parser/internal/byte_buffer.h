// A first-in first-out byte buffer over one 32-byte aligned block, its own
// (grown by doubling) or the caller's (never grown). Operations that touch the
// data fail (false) while there is no block.
#pragma once

#include <cstdint>

namespace kalem {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  bool Allocate(int32_t capacity);
  bool Attach(uint8_t* block, int32_t size);
  void Free();
  void ResetPositions() { read_ = write_ = 0; }

  bool Write(const uint8_t* source, int32_t n);
  bool CommitWrite(int32_t n);
  bool Skip(int32_t n);
  bool Unwrite(int32_t n);
  bool Read(const uint8_t** out, int32_t n);
  bool Peek(const uint8_t** out, int32_t n) const;
  // Makes room for n bytes at the end where it can; n becomes the room there.
  bool EnsureSpace(int32_t* n);
  bool GetWritePointer(uint8_t** out, int32_t* n);
  bool Compact();

  bool HasBlock() const { return data_ != nullptr; }
  int32_t Available() const { return write_ - read_; }
  int32_t Capacity() const { return capacity_; }

 private:
  static constexpr uintptr_t kAlignment = 32;

  bool Grow();

  int32_t capacity_ = 0;
  int32_t read_ = 0;
  int32_t write_ = 0;
  bool owned_ = true;
  void* raw_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace kalem
