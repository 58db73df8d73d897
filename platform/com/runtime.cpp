/*
 * Keeps a nesting count for each thread, so one thread's initialisation never changes another's
 * result.
 */
#include "com/runtime.h"

namespace {
thread_local ULONG gInitCount = 0;
}

HRESULT CoInitializeEx(LPVOID, DWORD) { return gInitCount++ == 0 ? S_OK : S_FALSE; }

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // A surplus call leaves the count at zero instead of wrapping it round.
  if (gInitCount) --gInitCount;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  return UuidCreate(guid) == RPC_S_OK ? S_OK : E_FAIL;
}
