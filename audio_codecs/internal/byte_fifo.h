// Linear byte queue that compacts instead of wrapping, so the unread bytes and
// the free space behind them are always one contiguous run: codecs read their
// input in place at the read pointer and write their output at the write pointer.
#pragma once

#include <cstdint>

namespace audio {

class ByteFifo {
 public:
  ByteFifo() = default;
  ~ByteFifo();
  ByteFifo(const ByteFifo&) = delete;
  ByteFifo& operator=(const ByteFifo&) = delete;

  // Forgets the buffer (freeing it when owned); the owns flag stays.
  void Clear();
  // Sets up an owned buffer of capacity bytes, or prepares for Attach when !owns.
  bool Allocate(int32_t capacity, bool owns);
  // The same for the multiplexer: capacity 0 always fails and total is kept.
  bool Open(int32_t capacity, bool owns);
  // Works on a caller's buffer; such a FIFO never moves data.
  bool Attach(uint8_t* buffer, int32_t size);

  bool Write(const void* source, int32_t count);
  // Returns the write position and stores the contiguous room behind it in size;
  // compacts first when the room is not larger than the asked size (0: the fill).
  uint8_t* GetWritePointer(int32_t& size);
  // As GetWritePointer, but an asked size of 0 means the capacity.
  uint8_t* PrepareWrite(int32_t& size);
  bool Commit(int32_t count);
  bool Consume(int32_t count);
  // Consumes on an owning FIFO; a non-owning one is left as it is.
  bool Discard(int32_t count);
  bool Compact();

  const uint8_t* GetReadPointer() const { return read_; }
  int32_t GetFill() const { return fill_; }
  int32_t GetFreeSpace() const { return capacity_ - fill_; }
  uint64_t GetTotalBytes() const { return total_; }

  // Header fields; each keeps one byte of the buffer free.
  bool PutByte(uint8_t value);
  bool PutBigEndian16(uint16_t value);
  bool PutBigEndian32(uint32_t value);
  bool PutStuffing(int32_t count);

 private:
  static constexpr int32_t kSpareBytes = 16;

  int64_t Used() const { return (read_ - base_) + static_cast<int64_t>(fill_); }
  uint8_t* WritePosition() const { return read_ + fill_; }
  uint8_t* WritePointerFor(int32_t& size, int32_t asked);
  bool MakeRoomForPut(int32_t count);
  bool PutBigEndian(uint32_t value, int32_t count);
  bool AllocateOwned(int32_t capacity);
  void FreeOwned();

  uint8_t* base_ = nullptr;
  uint8_t* read_ = nullptr;
  int32_t capacity_ = 0;
  int32_t fill_ = 0;
  bool owns_ = false;
  uint64_t total_ = 0;
};

}  // namespace audio
