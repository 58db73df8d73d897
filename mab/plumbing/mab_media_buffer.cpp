/*
 * Stores one unit's bytes in storage that grows on demand and is kept for reuse.
 */
#include "mab/plumbing/mab_media_buffer.h"

#include <cstdlib>
#include <cstring>

MAB_MediaBuffer::~MAB_MediaBuffer() { free(data_); }

bool MAB_MediaBuffer::set(const void* data, uint32_t size, int64_t timeStamp) {
  if (capacity_ < size) {
    // The new block is obtained before the old one is freed, so a failure changes nothing; old
    // bytes are not carried over.
    auto* grown = static_cast<uint8_t*>(malloc(size));
    if (!grown) return false;
    free(data_);
    data_ = grown;
    capacity_ = size;
  }
  size_ = size;
  timeStamp_ = timeStamp;
  if (data && size) memcpy(data_, data, size);
  return true;
}

void MAB_MediaBuffer::setTimeCode(int32_t seconds, int32_t frames, uint32_t flags) {
  timeCodeSeconds_ = seconds;
  timeCodeFrames_ = frames;
  timeCodeFlags_ = flags;
}
