/*
 * Implements mutexes on the shared wait machinery. A wait asks IsSignaled whether the thread may
 * have the mutex and takes it with Acquire; ReleaseMutex undoes one acquire and wakes waiters once
 * the depth is back to zero. Kr4AbandonMutex frees a mutex without its owner's help.
 */
#include "win32/named_objects.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/thread_state.h"
#include "win32/waitable.h"

class Kr4MutexObject : public Kr4Waitable {
 public:
  bool IsSignaled(DWORD thread) const override { return owner_ == 0 || owner_ == thread; }

  // The result is true when the mutex had been abandoned; the owner taking it again only deepens
  // the count.
  bool Acquire(DWORD thread) override {
    if (owner_ == thread) {
      ++depth_;
      return false;
    }
    owner_ = thread;
    depth_ = 1;
    Kr4NoteMutexOwned(std::static_pointer_cast<Kr4MutexObject>(shared_from_this()));
    bool abandoned = abandoned_;
    // Cleared here so that only the first new owner is told.
    abandoned_ = false;
    return abandoned;
  }

  BOOL Release(DWORD thread) {
    std::lock_guard<std::mutex> hold(Kr4WaitLock());
    if (owner_ != thread) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // A thread that acquired twice still owns the mutex after one release (2 to 1).
    if (--depth_ == 0) {
      owner_ = 0;
      Kr4NoteMutexReleased(this);
      WakeWaiters();
    }
    return TRUE;
  }

  // Takes no lock itself, so the caller must hold Kr4WaitLock. The depth is dropped whatever it
  // was.
  void Abandon() {
    owner_ = 0;
    depth_ = 0;
    abandoned_ = true;
    WakeWaiters();
  }

 private:
  // Guarded by Kr4WaitLock.
  DWORD owner_ = 0;
  DWORD depth_ = 0;
  bool abandoned_ = false;
};

void Kr4AbandonMutex(Kr4MutexObject* mutex) { mutex->Abandon(); }

namespace {

template <typename Char>
HANDLE CreateMutex(BOOL initialOwner, const Char* name) {
  // Success sets the last error either way, which lets the test below tell a new mutex from an
  // existing one.
  HANDLE handle = Kr4CreateNamedHandle(
      name, [] { return std::make_shared<Kr4MutexObject>(); }, &Kr4IsKind<Kr4MutexObject>);
  // Taking ownership of a mutex that already existed is left to a wait, as on Windows.
  if (handle && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS)
    WaitForSingleObject(handle, 0);
  return handle;
}

}  // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return CreateMutex(initialOwner, name);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return CreateMutex(initialOwner, name);
}

BOOL ReleaseMutex(HANDLE handle) {
  std::shared_ptr<Kr4MutexObject> mutex = Kr4ObjectAs<Kr4MutexObject>(handle);
  return mutex ? mutex->Release(GetCurrentThreadId()) : FALSE;
}
