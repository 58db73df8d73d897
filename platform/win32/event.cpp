/*
 * Implements Windows events as waitable objects reached through handles. Setting an event changes
 * its state and wakes waiters under the global wait lock, and a wait that succeeds goes through
 * Acquire, which may consume the signal.
 */
#include "win32/named_objects.h"
#include "win32/sync.h"
#include "win32/waitable.h"

namespace {

class EventObject : public Kr4Waitable {
 public:
  EventObject(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}

  bool IsSignaled(DWORD) const override { return signaled_; }
  bool Acquire(DWORD) override {
    // An auto-reset event is used up by the wait it satisfies, so one SetEvent releases one
    // waiter. A manual-reset event stays signaled until ResetEvent.
    if (!manualReset_) signaled_ = false;
    return false;
  }

  void Set(bool signaled) {
    // The state changes and the waiters are woken under the same lock, so a thread cannot check
    // the old state and then miss the wake-up.
    std::lock_guard<std::mutex> hold(Kr4WaitLock());
    signaled_ = signaled;
    if (signaled) WakeWaiters();
  }

 private:
  const bool manualReset_;
  bool signaled_;  // guarded by Kr4WaitLock
};

template <typename Char>
HANDLE CreateEvent(BOOL manualReset, BOOL initialState, const Char* name) {
  // The factory captures the flags by value, and Kr4IsKind identifies the type of object that
  // belongs to this call.
  return Kr4CreateNamedHandle(
      name,
      [=] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); },
      &Kr4IsKind<EventObject>);
}

BOOL SetState(HANDLE handle, bool signaled) {
  // The shared pointer keeps the event alive for the call. A handle that yields no event makes the
  // call return FALSE.
  std::shared_ptr<EventObject> event = Kr4ObjectAs<EventObject>(handle);
  if (!event) return FALSE;
  event->Set(signaled);
  return TRUE;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateEvent(manualReset, initialState, name);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateEvent(manualReset, initialState, name);
}

BOOL SetEvent(HANDLE event) { return SetState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetState(event, false); }
