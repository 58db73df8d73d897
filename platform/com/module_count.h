// The count of live objects and server locks of the library this header is
// compiled into: DllCanUnloadNow answers from it. Component libraries keep
// their symbols local, so each library has a count of its own.
#pragma once

#include <atomic>

#include "win32/types.h"

inline std::atomic<LONG>& Kr4ModuleCount() {
  static std::atomic<LONG> count{0};
  return count;
}
inline void Kr4ModuleLock() { ++Kr4ModuleCount(); }
inline void Kr4ModuleUnlock() { --Kr4ModuleCount(); }
