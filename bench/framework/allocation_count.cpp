// CoTaskMemAlloc is taken over here (the program's definition wins over the
// platform library's) and passed on to the platform's own, found with RTLD_NEXT.
#include "bench/framework/allocation_count.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "com/task_memory.h"

namespace {

std::atomic<int64_t> gTaskAllocations{0};
std::atomic<int64_t> gHeapAllocations{0};

typedef LPVOID (*TaskAlloc)(SIZE_T);

TaskAlloc PlatformTaskAlloc() {
  static TaskAlloc real = reinterpret_cast<TaskAlloc>(dlsym(RTLD_NEXT, "_Z14CoTaskMemAllocm"));
  return real;
}

}  // namespace

LPVOID CoTaskMemAlloc(SIZE_T size) {
  ++gTaskAllocations;
  return PlatformTaskAlloc()(size);
}

void* operator new(std::size_t size) {
  ++gHeapAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int64_t TaskMemoryAllocations() { return gTaskAllocations.load(); }
int64_t HeapAllocations() { return gHeapAllocations.load(); }
