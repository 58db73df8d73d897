// DWORD settings of a filter, kept under a key of HKEY_CLASSES_ROOT (usually the
// InprocServer32 key of the filter's class). A missing or unreadable value is
// written with its default; a key that cannot be opened leaves every value at its
// default and writes nothing.
#pragma once

#include "win32/types.h"

DWORD GetRegistryDword(const char* keyPath, const char* valueName, DWORD defaultValue);
// Returns value, whether or not it could be written.
DWORD SetRegistryDword(const char* keyPath, const char* valueName, DWORD value);
