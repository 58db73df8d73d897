// DWORD settings under a filter's own class key (HKCR\<key>): a missing or unreadable
// value is created with its default when read; a key that cannot be opened leaves the
// defaults and writes nothing.
#pragma once

#include "win32/types.h"

namespace kalemdec {

DWORD GetRegistryDword(const char* key, const char* name, DWORD defaultValue);
// Returns `value` whether or not the write succeeded.
DWORD SetRegistryDword(const char* key, const char* name, DWORD value);

}  // namespace kalemdec
