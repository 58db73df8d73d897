/*
 * Wraps malloc, realloc and free, with an atomic count of live blocks kept beside them.
 */
#include "com/task_memory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<LONG> gBlocks{0};
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
  // Size 0 still gets one byte, so null means out of memory and nothing else.
  void* p = std::malloc(size ? size : 1);
  if (p) ++gBlocks;
  return p;
}

LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size) {
  if (!p) return CoTaskMemAlloc(size);
  if (size == 0) {
    CoTaskMemFree(p);
    return nullptr;
  }
  // One block stays one block, so the count is unchanged. On failure the old block remains valid
  // and counted.
  return std::realloc(p, size);
}

void CoTaskMemFree(LPVOID p) {
  if (!p) return;
  --gBlocks;
  std::free(p);
}

LONG Kr4CoTaskMemBlocks() { return gBlocks; }
