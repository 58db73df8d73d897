// Sleeping, the engine's millisecond time base, random numbers and UUIDs.
#pragma once

#include <cstdint>

void OS_Sleep(uint32_t milliseconds);
// Milliseconds of the monotonic clock since the first call.
uint64_t OS_GetTime();
void OS_TimeShutdown();
// In [0, 1]; each thread has its own generator, seeded on its first call.
double OS_Random();
// Text form of a new UUID (malloc'ed), or NULL; the 16 bytes go to binary when given.
char* OS_CreateUUID(uint8_t* binary);
