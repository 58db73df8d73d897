/*
 * Lends picture records to one writer and one reader at a time, each through an opening and a
 * closing call. Allocate must come first, since attaching, writing and reading fail while the
 * capacity is zero. A buffer attached before BeginWrite goes to the next record written; without
 * one, that call supplies the record's own. CommitWrite makes the record readable, and EndRead
 * gives it up for reuse.
 */
#include "kalemdec/converter/internal/picture_queue.h"

#include <algorithm>
#include <new>

namespace kalem {

int ConvertedPictureQueue::Allocate(uint32_t bufferSize) {
  Free();
  bufferSize_ = bufferSize;
  records_.reset(new (std::nothrow) QueueRecord[kCapacity]);
  if (!records_) return 1;
  capacity_ = kCapacity;
  return GiveOwnBuffer(records_[0]) && GiveOwnBuffer(records_[1]) ? 0 : 1;
}

void ConvertedPictureQueue::Free() {
  Clear();
  records_.reset();
  capacity_ = 0;
}

void ConvertedPictureQueue::Clear() {
  write_ = read_ = 0;
  counter_ = 0;
  endOfStream_ = writeOpen_ = readOpen_ = false;
}

bool ConvertedPictureQueue::GiveOwnBuffer(QueueRecord& record) const {
  if (!record.ownBuffer) record.ownBuffer.reset(new (std::nothrow) uint8_t[bufferSize_ + 1024]);
  return record.ownBuffer != nullptr;
}

int ConvertedPictureQueue::AttachBuffer(uint8_t* buffer, int32_t capacity) {
  if (capacity_ == 0 || capacity < 0 || static_cast<uint32_t>(capacity) < bufferSize_) return 1;
  records_[write_].picture.outputBase = buffer;
  records_[write_].picture.allocationSize = bufferSize_;
  return 0;
}

int ConvertedPictureQueue::BeginWrite(QueueRecord** record, uint32_t last) {
  *record = nullptr;
  // The last slot is never lent, so at most 99 of the 100 records can wait.
  if (writeOpen_ || capacity_ == 0 || write_ + 1 >= capacity_) return 1;
  QueueRecord& next = records_[write_];
  if (next.picture.outputBase == nullptr) {
    if (!GiveOwnBuffer(next)) return 1;
    next.picture.outputBase = Align32(next.ownBuffer.get());
    next.picture.allocationSize = bufferSize_;
  }
  writeOpen_ = true;
  if (last != 0) endOfStream_ = true;
  next.sequence = counter_;
  *record = &next;
  return 0;
}

int ConvertedPictureQueue::CommitWrite() {
  if (!writeOpen_) return 0;
  if (capacity_ == 0 || write_ + 1 >= capacity_) return 1;
  ++write_;
  writeOpen_ = false;
  ++counter_;
  Compact();
  return 0;
}

void ConvertedPictureQueue::Compact() {
  if (read_ == 0 || read_ > write_) return;
  // With read 2 and write 5, the three waiting records move to 0 to 2 and the two consumed ones to
  // 3 and 4, where write continues.
  std::rotate(records_.get(), records_.get() + read_, records_.get() + write_);
  write_ -= read_;
  read_ = 0;
}

int ConvertedPictureQueue::BeginRead(QueueRecord** record, uint64_t* sequence, uint32_t* last) {
  *record = nullptr;
  if (Count() == 0 || capacity_ == 0 || readOpen_) return 1;
  readOpen_ = true;
  *record = &records_[read_];
  *sequence = records_[read_].sequence;
  *last = endOfStream_ && Count() == 1 ? 1 : 0;
  return 0;
}

int ConvertedPictureQueue::EndRead() {
  if (!readOpen_) return 0;
  if (Count() == 0 || capacity_ == 0) return 1;
  // Only the lent pointer is cleared; the record's own buffer stays allocated for a later
  // BeginWrite.
  records_[read_].picture.outputBase = nullptr;
  ++read_;
  readOpen_ = false;
  // An open write holds the record at the write index, so the indexes may return to zero only when
  // none is open.
  if (read_ == write_ && !writeOpen_) read_ = write_ = 0;
  return 0;
}

}  // namespace kalem
