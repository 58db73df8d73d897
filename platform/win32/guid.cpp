/*
 * Converts GUIDs to and from text. One template parser serves char and UTF-16: it strips any
 * braces, checks the dashes at their fixed places and reads each hex field by position. Formatting
 * is done in char and then widened.
 */
#include "win32/guid.h"

#include <cstdio>

namespace {

// Takes char32_t to serve both character types; a negative char turns into a huge value and gives
// -1.
int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on any non-hex character.
template <typename Char>
bool ReadHex(std::basic_string_view<Char> text, size_t pos, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    // Positions are not checked here; Parse has already made sure of 36 characters.
    int h = HexValue(char32_t(text[pos + i]));
    if (h < 0) return false;
    v = (v << 4) | uint32_t(h);
  }
  *value = v;
  return true;
}

template <typename Char>
bool Parse(std::basic_string_view<Char> text, GUID* guid) {
  if (text.size() == KR4_GUID_STRING_LENGTH) {
    if (text.front() != Char('{') || text.back() != Char('}')) return false;
    text = text.substr(1, KR4_GUID_STRING_LENGTH - 2);
  }
  if (text.size() != 36) return false;
  for (size_t dash : {8, 13, 18, 23})
    if (text[dash] != Char('-')) return false;
  uint32_t d1, d2, d3, b;
  if (!ReadHex(text, 0, 8, &d1) || !ReadHex(text, 9, 4, &d2) || !ReadHex(text, 14, 4, &d3))
    return false;
  // Built in a local, so a bad digit further on leaves *guid untouched.
  GUID out{d1, WORD(d2), WORD(d3), {}};
  // Where each two-digit byte starts; the jump from 21 to 24 steps over the dash at 23.
  static const size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, bytePos[i], 2, &b)) return false;
    out.Data4[i] = BYTE(b);
  }
  *guid = out;
  return true;
}

}  // namespace

bool Kr4GuidFromString(std::string_view text, GUID* guid) { return Parse(text, guid); }

bool Kr4GuidFromString(std::u16string_view text, GUID* guid) { return Parse(text, guid); }

std::string Kr4GuidToString(REFGUID g) {
  char buf[KR4_GUID_STRING_LENGTH + 1];
  snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
           unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
           g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string Kr4GuidToWString(REFGUID guid) {
  std::string narrow = Kr4GuidToString(guid);
  // The text is plain ASCII, so copying it character by character gives valid UTF-16.
  return std::u16string(narrow.begin(), narrow.end());
}
