// What the platform layer keeps per thread (internal).
#pragma once

#include <memory>

#include "win32/types.h"

class Kr4ThreadObject;
class Kr4MutexObject;

// The calling thread's object (made on first use for threads we did not start).
std::shared_ptr<Kr4ThreadObject> Kr4CurrentThreadObject();
// A thread id for a thread about to start.
DWORD Kr4NewThreadId();
// Sets the calling thread's object and id; the thread starter does this first thing.
void Kr4AdoptThreadObject(std::shared_ptr<Kr4ThreadObject> self);

// Mutexes the calling thread owns, abandoned when it ends. Call with Kr4WaitLock held.
void Kr4NoteMutexOwned(std::shared_ptr<Kr4MutexObject> mutex);
void Kr4NoteMutexReleased(const Kr4MutexObject* mutex);
// Frees a mutex of an ended owner, marking it abandoned. Call with Kr4WaitLock held.
void Kr4AbandonMutex(Kr4MutexObject* mutex);
