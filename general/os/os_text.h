// Text conversions; every result is allocated with malloc and freed by the caller with free.
#pragma once

#include <cstdint>

// NULL for text that is not UTF-8 of one to three bytes per character: overlong forms,
// surrogates and four-byte sequences are refused.
char16_t* OS_Utf8ToUtf16(const char* text);
char* OS_Utf16ToUtf8(const char16_t* text);
char16_t* OS_AsciiToUtf16(const char* text);
char* OS_Utf16ToAnsi(const char16_t* text);
char16_t* OS_AnsiToUtf16(const char* text);
bool OS_IsValidUtf8(const char* text);
