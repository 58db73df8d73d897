/*
 * Converts text between UTF-8, UTF-16, ASCII and the multibyte encoding of the current C locale.
 * Each conversion collects its result in a standard string, which CopyOut then copies to malloc
 * memory for the caller. Null input gives null, and where a conversion refuses a character it
 * rejects the whole text.
 */
#include "general/os/os_text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "win32/strings.h"

namespace {

char16_t* CopyOut(const std::u16string& text) {
  auto* out = static_cast<char16_t*>(malloc((text.size() + 1) * sizeof(char16_t)));
  if (!out) return nullptr;
  memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = 0;
  return out;
}

char* CopyOut(const std::string& text) { return strdup(text.c_str()); }

size_t Length(const char16_t* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

}  // namespace

char16_t* OS_Utf8ToUtf16(const char* text) {
  if (!text) return nullptr;
  // Four-byte sequences stay outside what the engine accepts, like the forms the
  // converter refuses (overlong, surrogates).
  for (const char* p = text; *p; ++p)
    if (uint8_t(*p) >= 0xF0) return nullptr;
  std::u16string out;
  if (!Kr4Utf8ToUtf16(text, &out)) return nullptr;
  return CopyOut(out);
}

char* OS_Utf16ToUtf8(const char16_t* text) {
  if (!text) return nullptr;
  std::string out;
  Kr4Utf16ToUtf8(std::u16string_view(text, Length(text)), &out);
  return CopyOut(out);
}

char16_t* OS_AsciiToUtf16(const char* text) {
  if (!text) return nullptr;
  std::u16string out;
  // Dropping the high bit keeps the result within ASCII: byte 0xC1 comes out as 0x41, 'A'.
  for (const char* p = text; *p; ++p) out.push_back(char16_t(uint8_t(*p) & 0x7F));
  return CopyOut(out);
}

char* OS_Utf16ToAnsi(const char16_t* text) {
  if (!text) return nullptr;
  std::string out;
  mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (const char16_t* p = text; *p; ++p) {
    size_t n = wcrtomb(bytes, wchar_t(*p), &state);
    if (n == size_t(-1)) return nullptr;
    out.append(bytes, n);
  }
  return CopyOut(out);
}

char16_t* OS_AnsiToUtf16(const char* text) {
  if (!text) return nullptr;
  std::u16string out;
  mbstate_t state{};
  const char* end = text + strlen(text);
  for (const char* p = text; p < end;) {
    wchar_t c;
    size_t n = mbrtowc(&c, p, size_t(end - p), &state);
    // -1 is an invalid sequence and -2 a character cut off by the end of the text. n cannot be 0,
    // as the loop stops before the terminator.
    if (n == size_t(-1) || n == size_t(-2)) return nullptr;
    // No surrogate pair is made for a character beyond one char16_t, so U+1F600 refuses the text.
    if (c > 0xFFFF) return nullptr;
    out.push_back(char16_t(c));
    p += n;
  }
  return CopyOut(out);
}

// Asks the converter itself, so null text and four-byte characters count as not valid, while empty
// text is valid.
bool OS_IsValidUtf8(const char* text) {
  char16_t* converted = OS_Utf8ToUtf16(text);
  free(converted);
  return converted != nullptr;
}
