// Global memory blocks and the clipboard of this process.
#include "gui/clipboard.h"

#include <map>
#include <mutex>
#include <vector>

#include "win32/error.h"
#include "win32/handles.h"
#include "win32/thread.h"

namespace {

// A memory block behind a handle. The bytes start zeroed and are not resized afterwards, so the
// address GlobalLock returns stays the same for the life of the block.
class GlobalObject : public Kr4Object {
 public:
  explicit GlobalObject(size_t bytes) : bytes(bytes) {}
  std::vector<BYTE> bytes;
  int locks = 0;  // guarded by TheLock()
};

// Guards the lock counts and the clipboard. It is never deleted, so it can still be used while
// static objects are destroyed, and it is not recursive, so HeldHere must not take it.
std::mutex& TheLock() {
  static std::mutex& lock = *new std::mutex;
  return lock;
}

struct Clipboard {
  DWORD thread = 0;  // the thread that holds it open, 0 when closed
  // One block for each format, owned by the clipboard until it is replaced or emptied.
  std::map<UINT, HANDLE> data;
};

Clipboard& TheClipboard() {
  static Clipboard& clipboard = *new Clipboard;
  return clipboard;
}

// With TheLock() held: true when the calling thread holds the clipboard open.
bool HeldHere() {
  if (TheClipboard().thread == GetCurrentThreadId()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  return Kr4CreateHandle(std::make_shared<GlobalObject>(bytes));  // zeroed whatever the flags
}

LPVOID GlobalLock(HGLOBAL memory) {
  std::shared_ptr<GlobalObject> block = Kr4ObjectAs<GlobalObject>(memory);
  if (!block) return nullptr;
  std::lock_guard<std::mutex> hold(TheLock());
  ++block->locks;
  return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL memory) {
  std::shared_ptr<GlobalObject> block = Kr4ObjectAs<GlobalObject>(memory);
  if (!block) return FALSE;
  std::lock_guard<std::mutex> hold(TheLock());
  // FALSE has two meanings, told apart by the last error. For a block locked twice, the first
  // unlock returns TRUE, the second FALSE with NO_ERROR, and a third FALSE with ERROR_NOT_LOCKED.
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks > 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  std::shared_ptr<GlobalObject> block = Kr4ObjectAs<GlobalObject>(memory);
  return block ? block->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  // The type check keeps a handle of another kind from being closed here. Outstanding locks do not
  // prevent the free.
  if (!Kr4ObjectAs<GlobalObject>(memory)) return memory;
  return CloseHandle(memory) ? 0 : memory;
}

BOOL OpenClipboard(HWND) {
  std::lock_guard<std::mutex> hold(TheLock());
  DWORD& holder = TheClipboard().thread;
  if (holder != 0 && holder != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Opening again on the same thread succeeds but is not counted, so a single CloseClipboard
  // closes it.
  holder = GetCurrentThreadId();
  return TRUE;
}

BOOL CloseClipboard() {
  std::lock_guard<std::mutex> hold(TheLock());
  if (!HeldHere()) return FALSE;
  TheClipboard().thread = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  std::map<UINT, HANDLE> old;
  {
    std::lock_guard<std::mutex> hold(TheLock());
    if (!HeldHere()) return FALSE;
    // The entries are taken out under the lock and freed after it is released, so no handle is
    // closed while it is held.
    old.swap(TheClipboard().data);
  }
  for (const auto& entry : old) GlobalFree(entry.second);
  return TRUE;
}

// On success the clipboard owns the memory; on a return of 0 it still belongs to the caller.
HANDLE SetClipboardData(UINT format, HANDLE memory) {
  if (!Kr4ObjectAs<GlobalObject>(memory)) return 0;
  HANDLE replaced = 0;
  {
    std::lock_guard<std::mutex> hold(TheLock());
    if (!HeldHere()) return 0;
    HANDLE& slot = TheClipboard().data[format];
    // Setting the same handle again must not free it. A new format starts with a null slot, so
    // there is nothing to replace.
    if (slot != memory) replaced = slot;
    slot = memory;
  }
  if (replaced) GlobalFree(replaced);
  return memory;
}

// The handle stays the clipboard's: the caller must not free it, and it is good only until the
// format is replaced or the clipboard emptied.
HANDLE GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> hold(TheLock());
  if (!HeldHere()) return 0;
  auto found = TheClipboard().data.find(format);
  return found == TheClipboard().data.end() ? 0 : found->second;
}

// Unlike the calls above, this does not need the clipboard to be open.
BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard<std::mutex> hold(TheLock());
  return TheClipboard().data.count(format) != 0;
}
