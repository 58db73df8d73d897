/*
 * Keeps each thread's id, thread object and owned mutexes in one thread_local record. The starter
 * replaces the id and object through Kr4AdoptThreadObject; other threads get an object on first
 * request. When the record is destroyed at thread end, it abandons the owned mutexes and then
 * signals the handle under one hold of Kr4WaitLock, so code holding that lock sees both changes
 * together.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "win32/thread.h"
#include "win32/thread_object.h"
#include "win32/thread_state.h"

namespace {

std::atomic<DWORD> g_nextThreadId{1};

struct ThreadState {
  // A started thread also draws a number here before Kr4AdoptThreadObject replaces it, so ids have
  // gaps.
  DWORD id = g_nextThreadId++;
  std::shared_ptr<Kr4ThreadObject> self;
  std::vector<std::shared_ptr<Kr4MutexObject>> owned;  // guarded by Kr4WaitLock

  // The thread ends: its mutexes are abandoned before its handle is signalled.
  ~ThreadState() {
    std::lock_guard<std::mutex> hold(Kr4WaitLock());
    for (const auto& mutex : owned) Kr4AbandonMutex(mutex.get());
    if (self) self->Finish();
  }
};

thread_local ThreadState t_state;

}  // namespace

DWORD GetCurrentThreadId() { return t_state.id; }

std::shared_ptr<Kr4ThreadObject> Kr4CurrentThreadObject() {
  if (!t_state.self) {
    t_state.self = std::make_shared<Kr4ThreadObject>(t_state.id, 0);
    t_state.self->Started(gettid());
  }
  return t_state.self;
}

DWORD Kr4NewThreadId() { return g_nextThreadId++; }

void Kr4AdoptThreadObject(std::shared_ptr<Kr4ThreadObject> self) {
  t_state.id = self->Id();
  t_state.self = std::move(self);
}

void Kr4NoteMutexOwned(std::shared_ptr<Kr4MutexObject> mutex) {
  t_state.owned.push_back(std::move(mutex));
}

void Kr4NoteMutexReleased(const Kr4MutexObject* mutex) {
  auto& owned = t_state.owned;
  owned.erase(
      std::find_if(owned.begin(), owned.end(), [&](const auto& m) { return m.get() == mutex; }));
}
