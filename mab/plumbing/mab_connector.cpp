/*
 * Passes item pointers from producers to a consumer through a fixed ring in which a NULL slot
 * means free, so no fill count is kept. Pushing and popping run under mutex_, while doneMutex_
 * guards the stored, popped and done counts that waiting threads watch; where both are held,
 * mutex_ is taken first. init must succeed before items flow, and after finalize pushes are
 * refused. The connector adds an overflow log and the return of dropped buffers to their pools.
 */
#include "mab/plumbing/mab_connector.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "general/os/os_config.h"
#include "general/os/os_debug.h"
#include "general/os/os_file.h"
#include "general/os/os_time.h"
#include "general/util/result_codes.h"
#include "mab/plumbing/mab_buffer_pool.h"

namespace {

// One overflow log per process, shared by every connector.
std::mutex gLogLock;
FILE* gOverflowLog = nullptr;

}  // namespace

MAB_Ring::MAB_Ring(const char* category, bool logInitFailures)
    : category_(category), logInitFailures_(logInitFailures) {}

// Releases nothing: the derived destructors call finalize first, as only they know the type to
// delete.
MAB_Ring::~MAB_Ring() = default;

// calloc leaves every slot NULL, which marks the ring as empty. Later calls test mutex_ to see
// whether the ring is usable, so both failures past the slots leave it NULL and give back what was
// made before.
int MAB_Ring::init(uint32_t slotCount) {
  slots_ = static_cast<void**>(calloc(slotCount, sizeof(void*)));
  if (!slots_) return MAB_ERR_MEMORY;
  slotCount_ = slotCount;
  readIndex_ = writeIndex_ = 0;
  mutex_ = OS_MutexCreate();
  if (!mutex_) {
    if (logInitFailures_)
      OS_DebugError(category_, __FILE__, __LINE__, "init, Unable to create mutex\n");
    return failInit();
  }
  condition_ = OS_ConditionCreate();
  if (!condition_) {
    if (logInitFailures_)
      OS_DebugError(category_, __FILE__, __LINE__, "init, OS_ConditionCreate failed\n");
    OS_MutexDestroy(mutex_);
    mutex_ = nullptr;
    return failInit();
  }
  overflowCount_ = 0;
  droppedCount_ = 0;
  settle(true);
  startTime_ = int64_t(OS_GetTime());
  return kStored;
}

int MAB_Ring::failInit() {
  free(slots_);
  slots_ = nullptr;
  return MAB_ERR_MEMORY;
}

bool MAB_Ring::usable() {
  if (mutex_) return true;
  OS_DebugError(category_, __FILE__, __LINE__, " No valid mutex instance !\n");
  return false;
}

int MAB_Ring::pushItem(void* item, uint32_t itemSize, int32_t maxWait) {
  if (!usable()) return kNotInitialised;
  OS_MutexLock(mutex_);
  if (occupiedLocked() && maxWait > 0) {
    // One deadline covers the whole loop: with several producers another may take the freed slot,
    // and the wait then goes on without starting over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWait);
    // The lock is never held while waiting, so the consumer can pop meanwhile; the pops are
    // counted before the lock goes, so one made in between ends the wait at once.
    while (occupiedLocked()) {
      const int64_t seen = poppedCount();
      OS_MutexUnlock(mutex_);
      const bool popped = waitForPop(seen, deadline);
      OS_MutexLock(mutex_);
      if (!popped) break;
    }
  }
  if (occupiedLocked()) {
    OS_DebugError(category_, __FILE__, __LINE__, "Fifo Overflow, %u bytes lost\n", itemSize);
    ++overflowCount_;
    OS_MutexUnlock(mutex_);
    return kOverflow;
  }
  {
    // Counted before mutex_ is released, so the consumer cannot pop the item and report it done
    // while stored_ is still short, a report itemDone would ignore.
    std::lock_guard<std::mutex> hold(doneMutex_);
    ++stored_;
  }
  slots_[writeIndex_] = item;
  writeIndex_ = (writeIndex_ + 1) % slotCount_;
  OS_ConditionSignal(condition_);
  OS_MutexUnlock(mutex_);
  return kStored;
}

void* MAB_Ring::popItem() {
  if (!usable()) return nullptr;
  OS_MutexLock(mutex_);
  void* item = slots_[readIndex_];
  if (item) {
    // The slot must go back to NULL, as pushItem takes a non-NULL slot at writeIndex_ for a full
    // ring: with 4 slots, a fifth push without a pop finds the first slot still taken.
    slots_[readIndex_] = nullptr;
    readIndex_ = (readIndex_ + 1) % slotCount_;
    {
      std::lock_guard<std::mutex> hold(doneMutex_);
      ++popped_;
    }
    room_.notify_all();
  }
  OS_MutexUnlock(mutex_);
  return item;
}

int64_t MAB_Ring::poppedCount() {
  std::lock_guard<std::mutex> hold(doneMutex_);
  return popped_;
}

bool MAB_Ring::waitForPop(int64_t seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(doneMutex_);
  return room_.wait_until(hold, deadline, [this, seen] { return popped_ != seen; });
}

int32_t MAB_Ring::overflowCount() const {
  // finalize logs the count after finalizeItems has destroyed the mutex, so the plain read serves
  // that case.
  if (!mutex_) return overflowCount_;
  OS_MutexLock(mutex_);
  int32_t count = overflowCount_;
  OS_MutexUnlock(mutex_);
  return count;
}

int32_t MAB_Ring::droppedCount() const { return droppedCount_.load(); }

int32_t MAB_Ring::dropQueuedItems(void (*give)(void* item, void* context), void* context) {
  int32_t dropped = 0;
  while (void* item = popItem()) {
    give(item, context);
    // Reported after give, so whoever waits for this item finds it already handed back.
    itemDone();
    ++dropped;
  }
  droppedCount_ += dropped;
  return dropped;
}

void MAB_Ring::itemDone() {
  std::lock_guard<std::mutex> hold(doneMutex_);
  // An item popped before settle(false) may be reported after it; with 5 stored and done_ already
  // raised to 5, the late report leaves it at 5.
  if (done_ < stored_) ++done_;
  doneSignal_.notify_all();
}

void MAB_Ring::settle(bool restart) {
  std::lock_guard<std::mutex> hold(doneMutex_);
  // popped_ is left running even on a restart, as waitForPop only looks for a change.
  done_ = restart ? 0 : stored_;
  if (restart) stored_ = 0;
  doneSignal_.notify_all();
}

int64_t MAB_Ring::storedCount() {
  std::lock_guard<std::mutex> hold(doneMutex_);
  return stored_;
}

bool MAB_Ring::waitUntilDone(int64_t count, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(doneMutex_);
  return doneSignal_.wait_until(hold, deadline, [this, count] { return done_ >= count; });
}

// Settling comes first so that threads in waitUntilDone wake although their items will not be
// coded. The slots are emptied without a lock, so pushes and pops must have ended by now. A second
// call finds mutex_ NULL and returns false, so the destructor may follow an explicit finalize.
bool MAB_Ring::finalizeItems(void (*destroy)(void*)) {
  settle(false);
  if (!mutex_) return false;
  OS_MutexDestroy(mutex_);
  mutex_ = nullptr;
  for (uint32_t i = 0; i < slotCount_; ++i) {
    if (slots_[i]) destroy(slots_[i]);
  }
  free(slots_);
  slots_ = nullptr;
  OS_ConditionDestroy(condition_);
  condition_ = 0;
  return true;
}

int MAB_Connector::finalize() {
  if (!finalizeItems([](void* item) { delete static_cast<MAB_MediaBuffer*>(item); })) return 0;
  std::lock_guard<std::mutex> lock(gLogLock);
  if (gOverflowLog) {
    fprintf(gOverflowLog,
            "Finalize connector %" PRIxPTR ", %d overflows occured during %" PRId64 " ms\n",
            reinterpret_cast<uintptr_t>(this), overflowCount(),
            int64_t(OS_GetTime()) - startTime());
    fflush(gOverflowLog);
  }
  return 0;
}

int32_t MAB_Connector::dropQueued(MAB_BufferPool& pool, MAB_VBIPool& captions) {
  struct Pools {
    MAB_BufferPool& buffers;
    MAB_VBIPool& captions;
  } pools{pool, captions};
  return dropQueuedItems(
      [](void* item, void* context) {
        auto* buffer = static_cast<MAB_MediaBuffer*>(item);
        auto* to = static_cast<Pools*>(context);
        // The record leaves the buffer before the buffer enters its pool, since another thread may
        // take the buffer from there at once.
        if (MAB_VBIData* record = buffer->vbiData()) {
          to->captions.release(record);
          buffer->setVbiData(nullptr);
        }
        to->buffers.releaseBuffer(buffer);
      },
      &pools);
}

void MAB_Connector::openOverflowLog() {
  std::lock_guard<std::mutex> lock(gLogLock);
  // A second call keeps the file already open. The setting is compared by exact case, so "False"
  // opens the log too.
  if (gOverflowLog || strcmp(OS_ConfigGetString("overflow.log", "false"), "false") == 0) return;
  char path[4096];
  if (OS_LogPath(path, sizeof(path), "mabOverflow.log")) gOverflowLog = OS_FileOpen(path, "w+");
  if (!gOverflowLog) {
    OS_DebugError("MAB_Connector", __FILE__, __LINE__,
                  "Cannot open the file 'mabOverflow.log' for writing");
    return;
  }
  time_t now = time(nullptr);
  struct tm local;
  char text[64];
  fprintf(gOverflowLog, "\n*****\n%s:open log file\n", asctime_r(localtime_r(&now, &local), text));
}

void MAB_Connector::closeOverflowLog() {
  std::lock_guard<std::mutex> lock(gLogLock);
  if (gOverflowLog) fclose(gOverflowLog);
  gOverflowLog = nullptr;
}

int MAB_VBIFifo::finalize() {
  finalizeItems([](void* item) { delete static_cast<MAB_VBIData*>(item); });
  return 0;
}
