// GUID text forms: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the registry and
// COM write them (upper-case hex), in char and in UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

// Length of the braced form without its terminating zero.
#define KR4_GUID_STRING_LENGTH 38

// Parses the braced form, or the bare 36-character form; hex digits in either case.
// Anything else (missing or extra characters, bad digits) gives false and leaves *guid alone.
bool Kr4GuidFromString(std::string_view text, GUID* guid);
bool Kr4GuidFromString(std::u16string_view text, GUID* guid);

// The braced upper-case form.
std::string Kr4GuidToString(REFGUID guid);
std::u16string Kr4GuidToWString(REFGUID guid);
