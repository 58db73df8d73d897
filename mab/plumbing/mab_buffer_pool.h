// Pools that recycle media buffers and caption records: last in, first out, so that steady
// encoding allocates nothing. Each pool has its own mutex; producers get, consumers release.
#pragma once

#include <cstdint>

#include "mab/plumbing/mab_free_list.h"
#include "mab/plumbing/mab_media_buffer.h"

class MAB_BufferPool {
 public:
  // The name is not copied.
  explicit MAB_BufferPool(const char* name) : list_(name) {}

  // A recycled or new buffer holding size bytes (copied from data when given) stamped with
  // timeStamp; NULL only when memory runs out.
  MAB_MediaBuffer* getBuffer(const void* data, uint32_t size, int64_t timeStamp);
  // NULL is ignored; the buffer keeps its contents, time code and caption pointer.
  void releaseBuffer(MAB_MediaBuffer* buffer) { list_.give(buffer); }
  // Destroys the free buffers; buffers out of the pool are not touched.
  void clear() { list_.clear(); }

  const char* name() const { return list_.name(); }
  int32_t freeCount() const { return list_.freeCount(); }
  // Buffers made by this pool and not yet destroyed by it.
  int32_t allocatedCount() const { return list_.allocatedCount(); }

 private:
  MAB_FreeList<MAB_MediaBuffer> list_;
};

class MAB_VBIPool {
 public:
  explicit MAB_VBIPool(const char* name) : list_(name) {}

  // A recycled record keeps the bytes of its last use; a new one holds the null caption
  // bytes 0x80.
  MAB_VBIData* get();
  void release(MAB_VBIData* record) { list_.give(record); }
  void clear() { list_.clear(); }

  const char* name() const { return list_.name(); }
  int32_t freeCount() const { return list_.freeCount(); }
  int32_t allocatedCount() const { return list_.allocatedCount(); }

 private:
  MAB_FreeList<MAB_VBIData> list_;
};
