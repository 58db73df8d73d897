// The recycling behind both pools: a last-in first-out list of items chained through their
// `next` link, with the counts the pools report. Internal to the module.
#pragma once

#include <cstdint>
#include <new>

#include "general/os/os_sync.h"

template <typename Item>
class MAB_FreeList {
 public:
  explicit MAB_FreeList(const char* name) : name_(name), mutex_(OS_MutexCreate()) {}
  ~MAB_FreeList() {
    clear();
    OS_MutexDestroy(mutex_);
  }
  MAB_FreeList(const MAB_FreeList&) = delete;
  MAB_FreeList& operator=(const MAB_FreeList&) = delete;

  // The most recently released item, else a new one from make() (counted); ready() prepares
  // it while the lock is held and may refuse it (then a new one is deleted again, a recycled
  // one goes back). NULL when memory runs out.
  template <typename Make, typename Ready>
  Item* take(Make make, Ready ready) {
    OS_MutexLock(mutex_);
    Item* item = head_;
    if (item) {
      head_ = item->next;
      --freeCount_;
      if (!ready(item)) pushLocked(item), item = nullptr;
    } else if ((item = make())) {
      if (ready(item)) {
        ++allocatedCount_;
      } else {
        delete item;
        item = nullptr;
      }
    }
    OS_MutexUnlock(mutex_);
    return item;
  }

  void give(Item* item) {
    if (!item) return;
    OS_MutexLock(mutex_);
    pushLocked(item);
    OS_MutexUnlock(mutex_);
  }

  // Destroys the free items; items out of the pool are not touched.
  void clear() {
    OS_MutexLock(mutex_);
    while (Item* item = head_) {
      head_ = item->next;
      delete item;
      --freeCount_;
      --allocatedCount_;
    }
    OS_MutexUnlock(mutex_);
  }

  const char* name() const { return name_; }
  int32_t freeCount() const { return locked(freeCount_); }
  int32_t allocatedCount() const { return locked(allocatedCount_); }

 private:
  void pushLocked(Item* item) {
    item->next = head_;
    head_ = item;
    ++freeCount_;
  }
  int32_t locked(const int32_t& count) const {
    OS_MutexLock(mutex_);
    int32_t value = count;
    OS_MutexUnlock(mutex_);
    return value;
  }

  Item* head_ = nullptr;
  int32_t freeCount_ = 0;
  int32_t allocatedCount_ = 0;
  const char* name_;
  OS_Mutex mutex_;
};
