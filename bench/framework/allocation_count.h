// Counts task-memory allocations and operator new calls of the whole process.
#pragma once

#include <cstdint>

int64_t TaskMemoryAllocations();
int64_t HeapAllocations();
