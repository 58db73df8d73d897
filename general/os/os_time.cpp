#include "general/os/os_time.h"

#include <uuid/uuid.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "win32/time.h"

namespace {

// 0 until the first OS_GetTime after start or shutdown.
std::atomic<uint64_t> timeBase{0};

}  // namespace

void OS_Sleep(uint32_t milliseconds) { Sleep(milliseconds); }

// One monotonic clock serves on Linux: no performance-counter or timer-period choice.
uint64_t OS_GetTime() {
  uint64_t now = GetTickCount64();
  uint64_t expected = 0;
  timeBase.compare_exchange_strong(expected, now == 0 ? 1 : now);
  uint64_t base = timeBase.load();
  return now > base ? now - base : 0;
}

void OS_TimeShutdown() { timeBase = 0; }

double OS_Random() {
  thread_local bool seeded = false;
  thread_local unsigned seed = 0;
  if (!seeded) {
    uint32_t words[4];
    free(OS_CreateUUID(reinterpret_cast<uint8_t*>(words)));
    seed = uint32_t(OS_GetTime());
    for (uint32_t word : words) seed ^= word;
    seeded = true;
  }
  // rand_r reaches RAND_MAX (2^31-1 here), so that is the divisor that keeps [0, 1].
  return double(rand_r(&seed)) / RAND_MAX;
}

char* OS_CreateUUID(uint8_t* binary) {
  uuid_t uuid;
  uuid_generate(uuid);
  if (binary) memcpy(binary, uuid, sizeof uuid);
  char* text = static_cast<char*>(malloc(37));
  if (text) uuid_unparse_lower(uuid, text);
  return text;
}
