#include "com/runtime.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace {
thread_local ULONG gInitCount = 0;
}

HRESULT CoInitializeEx(LPVOID, DWORD) { return gInitCount++ == 0 ? S_OK : S_FALSE; }

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (gInitCount) --gInitCount;
}

HRESULT CoCreateGuid(GUID *guid) {
  if (!guid) return E_INVALIDARG;
  BYTE bytes[sizeof(GUID)];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return E_FAIL;
    got += size_t(n);
  }
  std::memcpy(guid, bytes, sizeof bytes);
  guid->Data3 = WORD((guid->Data3 & 0x0FFF) | 0x4000);   // version 4
  guid->Data4[0] = BYTE((guid->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return S_OK;
}

RPC_STATUS UuidCreate(UUID *uuid) { return SUCCEEDED(CoCreateGuid(uuid)) ? RPC_S_OK : RPC_STATUS(E_FAIL); }
