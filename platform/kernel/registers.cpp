/*
 * Keeps one process-wide table, ordered by start address, that ties each reserved address range to
 * a board and a BAR0 offset. Every register access looks its address up there: a hit that fits
 * goes to the board's read or write, a hit that does not fit is recorded as a fault, and a miss is
 * a plain memory access. Accesses hold the lock shared until the board call returns, so a window
 * cannot be unmapped under one; a board must therefore not map or unmap windows from within read
 * or write.
 */
#include "kernel/registers.h"

#include <sys/mman.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "kernel/pci_board.h"

namespace kernel {
namespace {

struct Window {
  PciBoard* board;
  uint32_t barOffset;
  uint32_t length;
};

// Never destroyed, as threads of real-time boards may still use them at exit.
std::shared_mutex& windowsLock() {
  static auto* lock = new std::shared_mutex;
  return *lock;
}
std::map<uintptr_t, Window>& windows() {
  static auto* table = new std::map<uintptr_t, Window>;
  return *table;
}

// The window holding the address, its offset inside, or null.
const Window* find(uintptr_t address, uint32_t* offset) {
  auto& table = windows();
  // upper_bound gives the first window that starts past the address, so the one before it is the
  // only candidate. With a window at 0x1000 of length 0x100, 0x10FC yields offset 0xFC and 0x1100
  // yields null.
  auto it = table.upper_bound(address);
  if (it == table.begin()) return nullptr;
  --it;
  if (address - it->first >= it->second.length) return nullptr;
  *offset = uint32_t(address - it->first);
  return &it->second;
}

bool fits(const Window& w, uint32_t offset) { return offset % 4 == 0 && offset <= w.length - 4; }

}  // namespace

void* mapRegisterWindow(PciBoard& board, uint32_t barOffset, uint32_t length, bool below4G) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (below4G ? MAP_32BIT : 0);
  void* address = mmap(nullptr, length, PROT_NONE, flags, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  std::unique_lock<std::shared_mutex> guard(windowsLock());
  windows()[reinterpret_cast<uintptr_t>(address)] = {&board, barOffset, length};
  return address;
}

void unmapRegisterWindow(void* address) {
  std::unique_lock<std::shared_mutex> guard(windowsLock());
  auto it = windows().find(reinterpret_cast<uintptr_t>(address));
  if (it == windows().end()) return;
  // Once unmapped, the range may be handed to another thread's mmap, but that thread's entry has
  // to wait for the lock, so the erase below removes only the old one.
  munmap(address, it->second.length);
  windows().erase(it);
}

}  // namespace kernel

ULONG READ_REGISTER_ULONG(volatile ULONG* address) {
  uint32_t offset = 0;
  std::shared_lock<std::shared_mutex> guard(kernel::windowsLock());
  const kernel::Window* w = kernel::find(reinterpret_cast<uintptr_t>(address), &offset);
  if (!w) return *address;
  if (!kernel::fits(*w, offset)) {
    w->board->recordFault("read across a register window's end", w->barOffset + offset);
    return 0xFFFFFFFFu;
  }
  return w->board->read(w->barOffset + offset);
}

void WRITE_REGISTER_ULONG(volatile ULONG* address, ULONG value) {
  uint32_t offset = 0;
  std::shared_lock<std::shared_mutex> guard(kernel::windowsLock());
  const kernel::Window* w = kernel::find(reinterpret_cast<uintptr_t>(address), &offset);
  if (!w) {
    *address = value;
    return;
  }
  if (!kernel::fits(*w, offset)) {
    w->board->recordFault("write across a register window's end", w->barOffset + offset);
    return;
  }
  w->board->write(w->barOffset + offset, value);
}
