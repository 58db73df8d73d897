// Text conversions between UTF-8 (the narrow code page here: CP_ACP is UTF-8) and
// UTF-16, and wsprintf-style formatting.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "win32/types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x08u
#define WC_ERR_INVALID_CHARS 0x80u

// As on Windows: a source length of -1 converts up to and including the terminating
// zero; a zero destination size returns the size needed; a destination too small
// fails with ERROR_INSUFFICIENT_BUFFER. Invalid sequences become U+FFFD unless the
// ERR_INVALID_CHARS flag asks for failure (ERROR_NO_UNICODE_TRANSLATION).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst,
                        int dstLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst,
                        int dstLength, LPCSTR defaultChar, BOOL* usedDefaultChar);

// Whole-string forms; invalid input becomes U+FFFD.
std::u16string Kr4Utf8ToUtf16(std::string_view text);
std::string Kr4Utf16ToUtf8(std::u16string_view text);
// Strict forms: false on any invalid sequence.
bool Kr4Utf8ToUtf16(std::string_view text, std::u16string* out);
bool Kr4Utf16ToUtf8(std::u16string_view text, std::string* out);

int lstrlenA(LPCSTR text);
int lstrlenW(LPCWSTR text);

// Formats into a buffer of at most 1024 bytes as wsprintf does (the C library's
// printf conversions); returns the characters stored, without the terminating zero.
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) __attribute__((format(printf, 2, 0)));
int wsprintfA(LPSTR buffer, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
