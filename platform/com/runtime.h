// Per-thread COM initialisation and new GUIDs. There are no apartments and no
// marshalling: initialisation only counts, so that pairs of calls balance.
#pragma once

#include "com/hresult.h"
#include "win32/rpc.h"

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

// S_OK for the thread's first call, S_FALSE for further ones.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();

// Random (version 4) GUIDs, as UuidCreate makes them.
HRESULT CoCreateGuid(GUID* guid);
