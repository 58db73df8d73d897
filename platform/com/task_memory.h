// Task memory: the allocator that COM callers and callees share for memory
// handed across an interface. BSTRs and SAFEARRAYs come from it too, so the
// block count tells a test whether anything was leaked.
#pragma once

#include "win32/types.h"

LPVOID CoTaskMemAlloc(SIZE_T size);
// Null p allocates; size 0 frees p and returns null.
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size);
void CoTaskMemFree(LPVOID p);

// Blocks allocated and not yet freed in this process.
LONG Kr4CoTaskMemBlocks();
