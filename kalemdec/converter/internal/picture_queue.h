// The converted pictures waiting to be handed out: a fixed array of records written at one
// index and read at another; consumed records rotate to the back so their buffers are reused.
#pragma once

#include <cstdint>
#include <memory>

#include "kalemdec/decoder/picture_records.h"

namespace kalem {

struct QueueRecord {
  PictureDescriptor picture;             // data pointer null while the record is free
  std::unique_ptr<uint8_t[]> ownBuffer;  // buffer size + 1024 bytes, made on first need
  uint64_t sequence = 0;
};

// Results 0 success, 1 failure, as the converter passes them on.
class ConvertedPictureQueue {
 public:
  static constexpr uint32_t kCapacity = 100;

  int Allocate(uint32_t bufferSize);
  void Free();
  void Clear();
  uint32_t Count() const { return write_ != 0 && read_ < write_ ? write_ - read_ : 0; }
  void MarkEndOfStream(uint32_t flag) { endOfStream_ |= flag != 0; }
  int AttachBuffer(uint8_t* buffer, int32_t capacity);
  int BeginWrite(QueueRecord** record, uint32_t last);
  int CommitWrite();
  int BeginRead(QueueRecord** record, uint64_t* sequence, uint32_t* last);
  int EndRead();

 private:
  bool GiveOwnBuffer(QueueRecord& record) const;
  void Compact();

  std::unique_ptr<QueueRecord[]> records_;
  uint32_t capacity_ = 0;
  uint32_t write_ = 0, read_ = 0;
  uint64_t counter_ = 0;
  uint32_t bufferSize_ = 0;
  bool endOfStream_ = false, writeOpen_ = false, readOpen_ = false;
};

// A pointer rounded up to the next multiple of 32.
inline uint8_t* Align32(uint8_t* p) {
  return p + ((32 - reinterpret_cast<uintptr_t>(p) % 32) % 32);
}

}  // namespace kalem
