/*
 * Keeps the handle table, a locked map from numbers to shared objects. Creating a handle adds an
 * entry, a lookup copies the shared pointer out, and closing removes the entry and calls the
 * object's Close once no handle to it is left. Duplicating adds a second number for the same
 * object.
 */
#include "win32/handles.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "win32/error.h"
#include "win32/thread_object.h"
#include "win32/thread_state.h"

#define PSEUDO_HANDLE_THREAD ((HANDLE)0xFFFFFFFEu)

struct Kr4HandleTable {
  std::mutex lock;
  std::unordered_map<HANDLE, std::shared_ptr<Kr4Object>> objects;
  HANDLE next = 1;

  static Kr4HandleTable& Get() {
    static Kr4HandleTable& table = *new Kr4HandleTable;  // outlives threads still ending at exit
    return table;
  }

  // These values already have meanings: 0 is failure, INVALID_HANDLE_VALUE doubles as the current
  // process, and the last is the calling thread.
  static bool Usable(HANDLE value) {
    return value != 0 && value != INVALID_HANDLE_VALUE && value != PSEUDO_HANDLE_THREAD;
  }

  HANDLE Insert(std::shared_ptr<Kr4Object> object) {
    std::lock_guard<std::mutex> hold(lock);
    // The cap leaves 65536 of the 32-bit values unused, more than the three reserved ones, so the
    // search below always ends.
    if (objects.size() >= 0xFFFF0000u) return 0;
    while (!Usable(next) || objects.count(next)) ++next;
    // Moving on means a closed number is not given out again until the counter has come round.
    HANDLE handle = next++;
    // Counted before the move below empties `object`.
    ++object->handleCount_;
    objects.emplace(handle, std::move(object));
    return handle;
  }

  // Removes the handle; gives the object back when this was its last handle.
  bool Remove(HANDLE handle, std::shared_ptr<Kr4Object>* lastClosed) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = objects.find(handle);
    if (found == objects.end()) return false;
    // Handing out a reference keeps the erase below from destroying the object under the lock. If
    // other handles remain, their entries hold it.
    if (--found->second->handleCount_ == 0) *lastClosed = found->second;
    objects.erase(found);
    return true;
  }
};

BOOL Kr4Object::Read(void*, DWORD, DWORD*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL Kr4Object::Write(const void*, DWORD, DWORD*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL Kr4Object::IoControl(DWORD, void*, DWORD, void*, DWORD, DWORD*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

HANDLE Kr4CreateHandle(std::shared_ptr<Kr4Object> object) {
  HANDLE handle = object ? Kr4HandleTable::Get().Insert(std::move(object)) : 0;
  if (handle == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

std::shared_ptr<Kr4Object> Kr4ObjectFromHandle(HANDLE handle) {
  // Resolved for the calling thread without a table entry, so duplicating this pseudo handle
  // yields a real one that other threads can use.
  if (handle == PSEUDO_HANDLE_THREAD) return Kr4CurrentThreadObject();
  Kr4HandleTable& table = Kr4HandleTable::Get();
  {
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.objects.find(handle);
    // The returned reference keeps the object alive even if another thread closes the handle.
    if (found != table.objects.end()) return found->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<Kr4Object> lastClosed;
  if (!Kr4HandleTable::Get().Remove(handle, &lastClosed)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lastClosed) lastClosed->Close();  // outside the table's lock: it may close handles itself
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD, BOOL, DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() ||
      target == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<Kr4Object> object = Kr4ObjectFromHandle(source);
  if (!object) return FALSE;
  HANDLE copy = Kr4CreateHandle(object);
  if (copy == 0) return FALSE;
  // Closed only after the copy exists, so the handle count does not reach zero in between and
  // Close does not run. If copying failed, the source stays open.
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  *target = copy;
  return TRUE;
}

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

HANDLE GetCurrentThread() { return PSEUDO_HANDLE_THREAD; }

DWORD GetCurrentProcessId() { return DWORD(getpid()); }
