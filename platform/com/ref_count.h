// The interlocked reference count of an object that deletes itself when its
// last reference goes.
#pragma once

#include <atomic>

#include "win32/types.h"

template <class Derived>
class Kr4RefCount {
 protected:
  ULONG CountUp() { return ++refs_; }
  ULONG CountDown() {
    ULONG count = --refs_;
    if (count == 0) delete static_cast<Derived*>(this);
    return count;
  }
  std::atomic<ULONG> refs_{0};
};
