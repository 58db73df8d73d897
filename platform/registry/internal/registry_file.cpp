/*
 * Turns a hive into text and reads it back. Writing recurses from each root, and each value takes
 * a readable form if that form reproduces its type and bytes exactly, or else hex. Reading goes
 * line by line: a header line selects the current key, and the value lines after it are stored
 * there. The value readers share one Cursor and may leave it, and the value, half advanced on
 * failure, which is harmless because the first bad line ends the parse. The hive is filled in
 * place, so after a failure it holds whatever was read before that line.
 */
#include "registry/internal/registry_file.h"

#include <cstdio>
#include <cstring>

#include "registry/registry.h"

namespace kr4::registry {
namespace {

constexpr std::string_view kHeader = "KR4 registry 1";

// ---- writing

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  // Unsigned, so that bytes from 0x80 up do not compare as below 0x20 and pass through unchanged.
  // A newline becomes \x0a, which keeps a value on one line.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
}

// The strings of REG_SZ/REG_EXPAND_SZ (one) or REG_MULTI_SZ (any number) data,
// when the data has exactly that form.
bool SplitText(const Value& v, std::vector<std::string_view>& parts) {
  // The parts are views into v.data and live no longer than it does. A false result may leave some
  // parts behind; AppendData then ignores them and writes hex.
  const auto* p = reinterpret_cast<const char*>(v.data.data());
  size_t n = v.data.size();
  if (n == 0 || p[n - 1] != '\0') return false;
  if (v.type != REG_MULTI_SZ) {
    if (std::memchr(p, 0, n - 1)) return false;
    parts.emplace_back(p, n - 1);
    return true;
  }
  // The bytes a,0,b,0,0 give a and b and stop at start 4, the final terminator. A lone 0 is the
  // empty list. With a,0 the list terminator is missing: start ends at 2, not 1, and the data goes
  // out as hex.
  size_t start = 0;
  while (start < n - 1) {
    size_t end = std::string_view(p, n).find('\0', start);
    if (end == start) return false;  // an empty string inside the list
    parts.emplace_back(p + start, end - start);
    start = end + 1;
  }
  return start == n - 1;
}

// The type is written in hexadecimal, so a REG_DWORD holding just the bytes 1 and 2 becomes
// hex(4):01,02. The longest prefix, hex(ffffffff):, takes 14 characters and fits the buffer.
void AppendHex(std::string& out, const Value& v) {
  char buf[16];
  if (v.type == REG_BINARY) {
    out += "hex:";
  } else {
    std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
    out += buf;
  }
  for (size_t i = 0; i < v.data.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
    out += buf;
  }
}

void AppendData(std::string& out, const Value& v) {
  std::vector<std::string_view> parts;
  if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d;
    std::memcpy(&d, v.data.data(), 4);
    char buf[24];
    std::snprintf(buf, sizeof buf, "dword:%08x", unsigned(d));
    out += buf;
  } else if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ) &&
             SplitText(v, parts)) {
    out += v.type == REG_SZ ? "sz:" : v.type == REG_EXPAND_SZ ? "expand:" : "multi:";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out += ',';
      AppendQuoted(out, parts[i]);
    }
  } else {
    AppendHex(out, v);
  }
}

void AppendKey(std::string& out, const std::string& path, const Key& key) {
  out += '[';
  out += path;
  out += "]\n";
  for (const Value& v : key.values) {
    // The default value is a bare @, while a value really named @ is quoted, so the two stay
    // distinct.
    if (v.name.empty()) out += '@';
    else AppendQuoted(out, v.name);
    out += '=';
    AppendData(out, v);
    out += '\n';
  }
  for (const auto& [name, child] : key.children) AppendKey(out, path + '\\' + name, *child);
}

// ---- reading

struct Cursor {
  std::string_view s;
  size_t i = 0;
  // Moves on a full match and otherwise stays put, so callers can try one alternative after
  // another.
  bool Eat(std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  bool AtEnd() const { return i == s.size(); }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadHexByte(Cursor& c, BYTE& b) {
  if (c.i + 2 > c.s.size()) return false;
  int hi = HexDigit(c.s[c.i]), lo = HexDigit(c.s[c.i + 1]);
  if (hi < 0 || lo < 0) return false;
  b = BYTE(hi * 16 + lo);
  c.i += 2;
  return true;
}

// Appends to out without clearing it, which ReadTexts uses to gather several strings. An unknown
// escape or a missing closing quote fails.
bool ReadQuoted(Cursor& c, std::string& out) {
  if (!c.Eat("\"")) return false;
  while (c.i < c.s.size()) {
    char ch = c.s[c.i++];
    if (ch == '"') return true;
    if (ch != '\\') {
      out += ch;
      continue;
    }
    if (c.Eat("\\")) {
      out += '\\';
    } else if (c.Eat("\"")) {
      out += '"';
    } else {
      BYTE b;
      if (!c.Eat("x") || !ReadHexByte(c, b)) return false;
      out += char(b);
    }
  }
  return false;
}

// Restores the terminators that the text form omits: "one","two" becomes 4 + 4 bytes plus the
// list's final zero, 9 in all.
bool ReadTexts(Cursor& c, Value& v, bool many) {
  std::string text;
  do {
    if (!ReadQuoted(c, text)) return false;
    text += '\0';
  } while (many && c.Eat(","));
  if (many) text += '\0';
  v.data.assign(text.begin(), text.end());
  return true;
}

// Nothing after the prefix means empty data. A trailing comma fails, since two digits must follow
// it.
bool ReadHexList(Cursor& c, Value& v) {
  BYTE b;
  if (c.AtEnd()) return true;
  do {
    if (!ReadHexByte(c, b)) return false;
    v.data.push_back(b);
  } while (c.Eat(","));
  return true;
}

bool ReadData(Cursor& c, Value& v) {
  if (c.Eat("dword:")) {
    std::string_view digits = c.s.substr(c.i);
    DWORD d = 0;
    // Exactly eight digits must fill the rest of the line, so d cannot overflow 32 bits.
    if (digits.size() != 8) return false;
    for (char ch : digits) {
      if (HexDigit(ch) < 0) return false;
      d = d * 16 + DWORD(HexDigit(ch));
    }
    c.i = c.s.size();
    v.type = REG_DWORD;
    v.data.resize(4);
    std::memcpy(v.data.data(), &d, 4);
    return true;
  }
  if (c.Eat("sz:")) return v.type = REG_SZ, ReadTexts(c, v, false);
  if (c.Eat("expand:")) return v.type = REG_EXPAND_SZ, ReadTexts(c, v, false);
  if (c.Eat("multi:")) {
    v.type = REG_MULTI_SZ;
    // ReadTexts needs at least one quoted string, so the empty list is handled here as the single
    // zero byte that SplitText accepts.
    if (c.AtEnd()) return v.data.assign(1, 0), true;
    return ReadTexts(c, v, true);
  }
  if (c.Eat("hex:")) return v.type = REG_BINARY, ReadHexList(c, v);
  if (!c.Eat("hex(")) return false;
  size_t close = c.s.find("):", c.i);
  // One to eight hex digits, which fit the 32-bit type.
  if (close == std::string_view::npos || close == c.i || close - c.i > 8) return false;
  v.type = 0;
  for (; c.i < close; ++c.i) {
    if (HexDigit(c.s[c.i]) < 0) return false;
    v.type = v.type * 16 + DWORD(HexDigit(c.s[c.i]));
  }
  c.i += 2;
  return ReadHexList(c, v);
}

bool ReadValueLine(std::string_view line, Key& key) {
  Cursor c{line};
  Value v;
  if (!c.Eat("@") && !ReadQuoted(c, v.name)) return false;
  if (!c.Eat("=") || !ReadData(c, v) || !c.AtEnd()) return false;
  // A name repeated within a key, in whatever ASCII case, replaces the earlier data.
  key.SetValue(v.name, v.type, std::move(v.data));
  return true;
}

// The caller has matched both brackets, so the line has at least two characters. Root names must
// match exactly, including case. Missing parents are created on the way down, and an empty name,
// as from a doubled or trailing backslash, gives null.
Key* ReadKeyLine(std::string_view line, Hive& hive) {
  std::string_view path = line.substr(1, line.size() - 2);
  size_t cut = path.find('\\');
  std::string_view rootName = path.substr(0, cut);
  Key* key = nullptr;
  for (int r = 0; r < kRootCount; ++r)
    if (rootName == kRootNames[r]) key = &hive.roots[r];
  while (key && cut != std::string_view::npos) {
    path.remove_prefix(cut + 1);
    cut = path.find('\\');
    std::string_view name = path.substr(0, cut);
    key = name.empty() ? nullptr : &key->AddChild(name);
  }
  return key;
}

}  // namespace

// Roots without content still get their header, so an empty hive is four lines.
std::string FormatHive(const Hive& hive) {
  std::string out(kHeader);
  out += '\n';
  for (int r = 0; r < kRootCount; ++r) AppendKey(out, kRootNames[r], hive.roots[r]);
  return out;
}

bool ParseHive(std::string_view text, Hive& hive, std::string& error) {
  Key* key = nullptr;
  size_t lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNo;
    bool ok;
    if (lineNo == 1) {
      ok = line == kHeader;
    } else if (line.empty()) {
      ok = true;
    } else if (line.front() == '[' && line.back() == ']') {
      key = ReadKeyLine(line, hive);
      ok = key != nullptr;
    } else {
      // A value line before the first key header is an error.
      ok = key && ReadValueLine(line, *key);
    }
    if (!ok) {
      error = "line " + std::to_string(lineNo) + ": cannot read \"" +
              std::string(line.substr(0, 80)) + "\"";
      return false;
    }
  }
  return true;  // an empty file is an empty registry
}

}  // namespace kr4::registry
