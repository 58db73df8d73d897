// UTF-8 <-> UTF-16 by the Unicode rules: no overlong forms, no encoded surrogates,
// nothing above U+10FFFF; each maximal invalid subsequence becomes one U+FFFD.
#include "win32/strings.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(char16_t(c));
  } else {
    // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200, give
    // 0xDE00.
    c -= 0x10000;
    out->push_back(char16_t(0xD800 + (c >> 10)));
    out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
  }
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

// Decodes one sequence at text[*pos], advancing *pos; false (with *pos past the
// maximal invalid subpart) when the sequence is not well formed.
bool DecodeUtf8(std::string_view text, size_t* pos, char32_t* out) {
  const auto byte = [&](size_t i) { return uint8_t(text[i]); };
  uint8_t lead = byte((*pos)++);
  if (lead < 0x80) {
    *out = lead;
    return true;
  }
  int more;
  // Bounds for the next byte; the lead narrows them for the second byte alone. After E0 a byte
  // below A0 would be overlong, and after ED one above 9F would make a surrogate; after F0 a byte
  // below 90 would be overlong, and after F4 one above 8F would exceed U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte (80 to BF), C0 or C1, which could only begin overlong forms, or F5
    // and above.
    return false;
  }
  // Keeps the lead's payload bits: mask 0x1F, 0x0F or 0x07 for one, two or three more bytes.
  char32_t c = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    if (*pos >= text.size()) return false;
    uint8_t b = byte(*pos);
    // The offending byte is not consumed, so it starts the next sequence: E2 82 41 yields U+FFFD
    // and then A.
    if (b < lo || b > hi) return false;
    lo = 0x80, hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++*pos;
  }
  *out = c;
  return true;
}

// Decodes one code point at text[*pos]; false for an unpaired surrogate.
bool DecodeUtf16(std::u16string_view text, size_t* pos, char32_t* out) {
  char16_t u = text[(*pos)++];
  if (u < 0xD800 || u > 0xDFFF) {
    *out = u;
    return true;
  }
  if (u >= 0xDC00 || *pos >= text.size()) return false;
  char16_t low = text[*pos];
  // The unit after a lone high surrogate stays unread and is decoded next: D800 0041 yields U+FFFD
  // and then A.
  if (low < 0xDC00 || low > 0xDFFF) return false;
  ++*pos;
  *out = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00);
  return true;
}

}  // namespace

bool Kr4Utf8ToUtf16(std::string_view text, std::u16string* out) {
  std::u16string result;
  // Enough for the whole result, as no sequence yields more UTF-16 units than it has bytes (four
  // bytes give two).
  result.reserve(text.size());
  bool valid = true;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c;
    if (DecodeUtf8(text, &pos, &c)) {
      AppendUtf16(c, &result);
    } else {
      valid = false;
      result.push_back(kReplacement);
    }
  }
  *out = std::move(result);
  return valid;
}

bool Kr4Utf16ToUtf8(std::u16string_view text, std::string* out) {
  std::string result;
  // Only a starting size: one unit can need up to three bytes, so the string may still grow.
  result.reserve(text.size());
  bool valid = true;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c;
    if (!DecodeUtf16(text, &pos, &c)) {
      valid = false;
      c = kReplacement;
    }
    AppendUtf8(c, &result);
  }
  *out = std::move(result);
  return valid;
}

std::u16string Kr4Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  Kr4Utf8ToUtf16(text, &out);
  return out;
}

std::string Kr4Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  Kr4Utf16ToUtf8(text, &out);
  return out;
}
