/*
 * Implements counting semaphores on the shared wait machinery: a wait takes one from a count above
 * zero, and ReleaseSemaphore adds to the count and wakes waiters. Creation checks the counts
 * before the name is looked up; when the name already exists, they are otherwise ignored and the
 * object keeps its own.
 */
#include "win32/named_objects.h"
#include "win32/sync.h"
#include "win32/waitable.h"

namespace {

class SemaphoreObject : public Kr4Waitable {
 public:
  SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}

  bool IsSignaled(DWORD) const override { return count_ > 0; }
  // Relies on IsSignaled having been true under the same lock, or the count would go negative.
  // False because a semaphore has no owner that could abandon it.
  bool Acquire(DWORD) override {
    --count_;
    return false;
  }

  BOOL Release(LONG release, LPLONG previous) {
    std::lock_guard<std::mutex> hold(Kr4WaitLock());
    // Compares with the room left, since adding first could overflow. A release is all or nothing:
    // with count 2 and maximum 3, releasing 2 adds none.
    if (release <= 0 || release > maximum_ - count_) {
      SetLastError(release <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    // Written only on success; a refused release leaves the caller's variable alone.
    if (previous) *previous = count_;
    count_ += release;
    WakeWaiters();
    return TRUE;
  }

 private:
  LONG count_;  // guarded by Kr4WaitLock
  const LONG maximum_;
};

template <typename Char>
HANDLE CreateSemaphore(LONG initialCount, LONG maximumCount, const Char* name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Kr4CreateNamedHandle(
      name, [=] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); },
      &Kr4IsKind<SemaphoreObject>);
}

}  // namespace

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  return CreateSemaphore(initialCount, maximumCount, name);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  return CreateSemaphore(initialCount, maximumCount, name);
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
  std::shared_ptr<SemaphoreObject> semaphore = Kr4ObjectAs<SemaphoreObject>(handle);
  return semaphore ? semaphore->Release(releaseCount, previousCount) : FALSE;
}
