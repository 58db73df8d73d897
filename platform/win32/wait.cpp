/*
 * Waits for one or several objects with a condition variable per waiting thread. Handles become
 * shared pointers first, which keep the objects alive for the whole wait. Under the one wait lock
 * the signals are then tested and taken; failing that, the thread registers with the objects and
 * sleeps. Every wake leads to a new test, because another thread may have taken the signal first.
 */
#include <algorithm>
#include <array>
#include <chrono>

#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/waitable.h"

std::mutex& Kr4WaitLock() {
  static std::mutex& lock = *new std::mutex;  // outlives threads still ending at exit
  return lock;
}

void Kr4Waitable::RemoveWaiter(Kr4Waiter* waiter) {
  // The waiter must be registered, since erasing end() is undefined. One entry goes per call,
  // which matches an object listed twice in a wait for any: added twice, removed twice.
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
}

void Kr4Waitable::WakeWaiters() {
  for (Kr4Waiter* waiter : waiters_) waiter->wake.notify_one();
}

namespace {

// On the stack: a mutex wait on every delivery must not touch the heap.
struct Objects {
  std::array<std::shared_ptr<Kr4Waitable>, MAXIMUM_WAIT_OBJECTS> items;
  size_t count = 0;
  auto begin() const { return items.begin(); }
  auto end() const { return items.begin() + count; }
  size_t size() const { return count; }
  const std::shared_ptr<Kr4Waitable>& operator[](size_t i) const { return items[i]; }
};

// Looks the handles up; false (with the error set) for a bad handle or argument.
bool Collect(DWORD count, const HANDLE* handles, BOOL waitAll, Objects* objects) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<Kr4Waitable> object = Kr4ObjectAs<Kr4Waitable>(handles[i]);
    if (!object) return false;
    // TryTake tests all objects before it takes any, so one listed twice would be tested once per
    // entry and then taken twice.
    if (waitAll && std::find(objects->begin(), objects->end(), object) != objects->end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    objects->items[objects->count++] = std::move(object);
  }
  return true;
}

// One look at the objects with the wait lock held: the wait's result if it is
// satisfied now (and the signals taken), WAIT_TIMEOUT otherwise.
DWORD TryTake(const Objects& objects, bool waitAll, DWORD thread) {
  if (!waitAll) {
    // The lowest signalled index wins: with 1 and 3 signalled the result is WAIT_OBJECT_0 + 1, and
    // 3 keeps its signal.
    for (size_t i = 0; i < objects.size(); ++i)
      if (objects[i]->IsSignaled(thread))
        return (objects[i]->Acquire(thread) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + DWORD(i);
    return WAIT_TIMEOUT;
  }
  // This pass takes nothing, so a wait for all that fails leaves every signal in place.
  for (const auto& object : objects)
    if (!object->IsSignaled(thread)) return WAIT_TIMEOUT;
  DWORD result = WAIT_OBJECT_0;
  // Acquire stands left of && so that it runs for every object, even after an abandoned one has
  // set the result.
  for (size_t i = 0; i < objects.size(); ++i)
    if (objects[i]->Acquire(thread) && result == WAIT_OBJECT_0)
      result = WAIT_ABANDONED_0 + DWORD(i);
  return result;
}

DWORD Wait(const Objects& objects, bool waitAll, DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  const DWORD thread = GetCurrentThreadId();
  // Fixed once, so that wakes without a result do not lengthen the wait; INFINITE never reads it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> hold(Kr4WaitLock());
  DWORD result = TryTake(objects, waitAll, thread);
  if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  Kr4Waiter waiter;
  // The lock is held since the failed test, so no signal can fall between that test and the sleep.
  for (const auto& object : objects) object->AddWaiter(&waiter);
  while (result == WAIT_TIMEOUT) {
    if (milliseconds == INFINITE) {
      waiter.wake.wait(hold);
    } else if (waiter.wake.wait_until(hold, deadline) == std::cv_status::timeout) {
      // A last look, for a signal that came as the time ran out.
      result = TryTake(objects, waitAll, thread);
      break;
    }
    result = TryTake(objects, waitAll, thread);
  }
  // The waiter is on this stack: it must leave the lists before the lock is released.
  for (const auto& object : objects) object->RemoveWaiter(&waiter);
  return result;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  Objects objects;
  if (!Collect(count, handles, waitAll, &objects)) return WAIT_FAILED;
  return Wait(objects, waitAll != FALSE, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
