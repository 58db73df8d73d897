// The system libraries whose calls this layer implements, so that code loading
// them by name ("winmm", "rpcrt4") finds these functions.
#include <cstring>

#include "win32/module.h"
#include "win32/rpc.h"
#include "win32/time.h"

namespace {

struct Export {
  const char* name;
  FARPROC address;
};

template <typename Function>
Export Entry(const char* name, Function* function) {
  // All addresses are stored as one function pointer type. A caller has to cast back to the real
  // signature before calling.
  return {name, reinterpret_cast<FARPROC>(function)};
}

// Names are compared exactly, including case, and an unknown name gives null. The array size is
// deduced, so a new table entry needs no count to be kept in step.
template <size_t N>
FARPROC Find(const Export (&table)[N], LPCSTR name) {
  for (const Export& entry : table)
    if (strcmp(entry.name, name) == 0) return entry.address;
  return nullptr;
}

FARPROC Winmm(LPCSTR name) {
  static const Export table[] = {
      Entry("timeGetTime", &timeGetTime),     Entry("timeBeginPeriod", &timeBeginPeriod),
      Entry("timeEndPeriod", &timeEndPeriod), Entry("timeSetEvent", &timeSetEvent),
      Entry("timeKillEvent", &timeKillEvent),
  };
  return Find(table, name);
}

FARPROC Rpcrt4(LPCSTR name) {
  static const Export table[] = {
      Entry("UuidCreate", &UuidCreate),
      Entry("UuidToStringA", &UuidToStringA),
      Entry("RpcStringFreeA", &RpcStringFreeA),
  };
  return Find(table, name);
}

// The initialiser is run for its side effect: it registers both modules during static
// initialisation. Because of the &&, rpcrt4.dll is registered only if winmm.dll was accepted.
[[maybe_unused]] const bool registered = Kr4RegisterBuiltinModule("winmm.dll", &Winmm) &&
                                         Kr4RegisterBuiltinModule("rpcrt4.dll", &Rpcrt4);

}  // namespace
