// A module in another folder that loads modules by name, as a component library does.
#include "win32/module.h"

extern "C" HMODULE LoadFromHere(const char* name) {
  HMODULE module = LoadLibraryA(name);
  // A tail call would make the caller of this function the caller of LoadLibraryA.
  asm volatile("" ::: "memory");
  return module;
}
