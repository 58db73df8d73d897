// Bounded rings between the engine (producer, any thread) and one encoder component
// (consumer, its worker thread): media buffers through MAB_Connector, caption records
// through MAB_VBIFifo. The producer chooses the drop policy by how long push may wait.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "general/os/os_sync.h"
#include "mab/plumbing/mab_media_buffer.h"

class MAB_BufferPool;
class MAB_VBIPool;

// The ring both kinds share; holds item pointers, owns none until finalize.
class MAB_Ring {
 public:
  enum : int { kStored = 0, kNotInitialised = 1, kOverflow = 2 };

  MAB_Ring(const MAB_Ring&) = delete;
  MAB_Ring& operator=(const MAB_Ring&) = delete;

  // 0, or 2 when the mutex or the condition cannot be made.
  int init(uint32_t slotCount);
  // Signalled after every stored item and by the consumer's stop; an auto-reset event, so a
  // woken consumer pops until it gets NULL.
  OS_Condition condition() const { return condition_; }
  // Pushes refused because the ring stayed full.
  int32_t overflowCount() const;
  // Items a stop took out uncoded (dropQueued), and those their producer gave up unpushed.
  int32_t droppedCount() const;
  void countDropped() { ++droppedCount_; }
  // The consumer has dealt with an item it popped.
  void itemDone();
  // Items stored since init; the ring keeps their order, so once this many are dealt with,
  // so is every item stored before.
  int64_t storedCount();
  // Waits until `count` items were dealt with (or the ring was taken down); false when the
  // deadline came first.
  bool waitUntilDone(int64_t count, std::chrono::steady_clock::time_point deadline);

 protected:
  MAB_Ring(const char* category, bool logInitFailures);
  ~MAB_Ring();

  // Waits up to maxWait ms for a free slot, woken by the consumer's pops; 0 stored, 1 not
  // initialised, 2 overflow (itemSize goes to the log).
  int pushItem(void* item, uint32_t itemSize, int32_t maxWait);
  // The oldest item, NULL when empty or not initialised; never waits.
  void* popItem();
  // Takes the ring down, handing every queued item to destroy; false when it was not up.
  bool finalizeItems(void (*destroy)(void*));
  int64_t startTime() const { return startTime_; }
  // Pops every queued item into give, each counted as dropped and as dealt with; how many.
  int32_t dropQueuedItems(void (*give)(void* item, void* context), void* context);

 private:
  bool occupiedLocked() const { return slots_[writeIndex_] != nullptr; }
  bool usable();
  int failInit();
  int64_t poppedCount();
  // False when the deadline came before a pop after the `seen`th.
  bool waitForPop(int64_t seen, std::chrono::steady_clock::time_point deadline);

  const char* category_;
  bool logInitFailures_;
  OS_Mutex mutex_ = nullptr;
  OS_Condition condition_ = 0;
  void** slots_ = nullptr;
  uint32_t slotCount_ = 0;
  uint32_t readIndex_ = 0;
  uint32_t writeIndex_ = 0;
  int64_t startTime_ = 0;
  int32_t overflowCount_ = 0;
  std::atomic<int32_t> droppedCount_{0};
  // Items stored, and those dealt with, since init.
  std::mutex doneMutex_;
  std::condition_variable doneSignal_;
  int64_t stored_ = 0;
  int64_t done_ = 0;
  // Items popped since construction; each pop signals room_.
  std::condition_variable room_;
  int64_t popped_ = 0;
  // All stored items count as dealt with; with restart, both counts start again from 0.
  void settle(bool restart);
};

class MAB_Connector : public MAB_Ring {
 public:
  MAB_Connector() : MAB_Ring("MAB_Connector", false) {}
  ~MAB_Connector() { finalize(); }

  // On a refused push the buffer stays the producer's.
  int push(MAB_MediaBuffer* buffer, int32_t maxWait) {
    return pushItem(buffer, buffer->size(), maxWait);
  }
  MAB_MediaBuffer* pop() { return static_cast<MAB_MediaBuffer*>(popItem()); }
  // A stop that will not wait for a coder behind real time: every queued buffer goes back
  // uncoded to `pool` (its caption record to `captions`); how many.
  int32_t dropQueued(MAB_BufferPool& pool, MAB_VBIPool& captions);
  // Later pushes answer 1; buffers still queued are destroyed, not returned to their pool.
  // Writes one line to the overflow log when it is open.
  int finalize();

  // The process's overflow log "mabOverflow.log" in the engine's log folder, opened unless
  // "overflow.log" reads exactly "false" (the default).
  static void openOverflowLog();
  static void closeOverflowLog();
};

class MAB_VBIFifo : public MAB_Ring {
 public:
  MAB_VBIFifo() : MAB_Ring("MAB_VBIFifo", true) {}
  ~MAB_VBIFifo() { finalize(); }

  int push(MAB_VBIData* record, int32_t maxWait) { return pushItem(record, kRecordSize, maxWait); }
  MAB_VBIData* pop() { return static_cast<MAB_VBIData*>(popItem()); }
  // Records still queued are freed.
  int finalize();

 private:
  static constexpr uint32_t kRecordSize = 8;  // as the overflow line reports a record
};
