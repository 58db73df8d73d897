/*
 * Checks the text, URL, file, UUID, random and error-text functions of the OS layer. Where an
 * independent judge exists the result is compared with it: iconv for UTF-16, Python's urllib for
 * file URLs and libuuid for the text of a UUID. Converters return a buffer that the caller must
 * free, so their results go through Owned; the path functions fill the caller's buffer and return
 * null on failure. Tests that write files or set log folders do so inside a TempFolder.
 */
#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "general/os/os_error.h"
#include "general/os/os_file.h"
#include "general/os/os_text.h"
#include "general/os/os_time.h"
#include "general/os/tests/os_test_helpers.h"

namespace {

// Frees with free(), not delete, at the end of the scope, also when an ASSERT leaves the test
// early. A null result is fine, since unique_ptr then skips the deleter.
template <typename T>
std::unique_ptr<T, decltype(&free)> Owned(T* p) {
  return {p, &free};
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string expected;  // empty: refused
};

// gtest finds this by its name and prints the case name in failure messages instead of the raw
// struct.
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, ConvertsOrRefuses) {
  auto out = Owned(OS_Utf8ToUtf16(GetParam().bytes.c_str()));
  // An empty expectation means refusal only when there was input: the "Empty" case must give an
  // empty string, not null.
  if (GetParam().expected.empty() && !GetParam().bytes.empty()) {
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(OS_IsValidUtf8(GetParam().bytes.c_str()));
  } else {
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(out.get()), GetParam().expected);
  }
}

// C3 A9 decodes as (3 << 6) | 0x29 = 0xE9. C0 AF and E0 80 AF are overlong forms of "/", and C0 80
// of NUL, which would slip past checks made on the bytes. ED A0 80 would give the surrogate
// U+D800. The four-byte form is valid UTF-8 but needs a surrogate pair, and the converter refuses
// it.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUtf16,
                         testing::Values(Utf8Case{"Empty", "", u""},
                                         Utf8Case{"Ascii", "a/b", u"a/b"},
                                         Utf8Case{"TwoBytes", "\xC3\xA9", u"\u00E9"},
                                         Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                                         Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", u""},
                                         Utf8Case{"LoneContinuation", "\x80", u""},
                                         Utf8Case{"OverlongSlash", "\xC0\xAF", u""},
                                         Utf8Case{"OverlongNul", "a\xC0\x80", u""},
                                         Utf8Case{"OverlongThree", "\xE0\x80\xAF", u""},
                                         Utf8Case{"Surrogate", "\xED\xA0\x80", u""},
                                         Utf8Case{"Truncated", "\xE2\x82", u""}),
                         [](const testing::TestParamInfo<Utf8Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(Text, MatchesIconvOnValidInput) {
  ostest::TempFolder folder;
  const std::string text = "Caf\xC3\xA9 \xE2\x82\xAC 100 \xE4\xB8\xAD\xE6\x96\x87 \xC2\xA9";
  ostest::WriteText(folder.File("in.txt"), text);
  int status;
  std::string judged =
      ostest::RunCommand("iconv -f UTF-8 -t UTF-16LE '" + folder.File("in.txt") + "'", &status);
  ASSERT_EQ(status, 0);
  auto ours = Owned(OS_Utf8ToUtf16(text.c_str()));
  ASSERT_NE(ours, nullptr);
  std::u16string units(ours.get());
  // Compares raw memory with iconv's output, so it expects a little-endian machine. Naming
  // UTF-16LE outright keeps iconv from writing a byte order mark.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2), judged);
  auto back = Owned(OS_Utf16ToUtf8(ours.get()));
  EXPECT_STREQ(back.get(), text.c_str());
  // Only the low seven bits count: 0xC1 & 0x7F is 0x41, "A".
  auto ascii = Owned(OS_AsciiToUtf16("\xC1z"));
  EXPECT_EQ(std::u16string(ascii.get()), u"Az");
}

// One Python run judges every path: each line holds quote(path) and unquote(our URL).
TEST(FileUrl, PathsMatchPythonsQuoteAndUnquote) {
  const std::vector<std::string> paths = {"/tmp/a b/c.mp4", "/x/100%/y#z?q&r",
                                          "/d/\xC3\xA9t\xC3\xA9/[1];{2}"};
  // Arguments alternate between path and URL, hence the two slices with step 2. The script sits in
  // single quotes for the shell, so the quote among the safe characters is written as \x27. p[1:]
  // drops the leading slash that "file:/" already supplies, and url[5:] drops "file:".
  std::string command =
      "python3 -c 'import sys, urllib.parse as u\n"
      "for p, url in zip(sys.argv[1::2], sys.argv[2::2]):\n"
      " print(\"file:/\" + u.quote(p[1:], safe=\"/:@=$-_.+!*\\x27(),\") + \"|\" + "
      "u.unquote(url[5:]))'";
  std::string expected;
  for (const std::string& path : paths) {
    char url[1024], back[1024];
    ASSERT_NE(OS_PathToFileURL(path.c_str(), url, sizeof url), nullptr);
    ASSERT_NE(OS_FileURLToPath(url, back, sizeof back), nullptr);
    EXPECT_EQ(back, path);
    // The shell gets each path in single quotes, so a path added to the list must not contain one.
    command += " '" + path + "' '" + url + "'";
    expected += std::string(url) + "|" + path + "\n";
  }
  int status;
  EXPECT_EQ(ostest::RunCommand(command, &status), expected);
  EXPECT_EQ(status, 0);
}

TEST(FileUrl, EdgeForms) {
  char out[64];
  // Three slashes after the scheme collapse into the one that starts the path.
  EXPECT_STREQ(OS_FileURLToPath("file:///a%20b", out, sizeof out), "/a b");
  // A percent sign without two hex digits after it is kept as it stands.
  EXPECT_STREQ(OS_FileURLToPath("file:/a%%b%zz", out, sizeof out), "/a%b%zz");
  EXPECT_EQ(OS_FileURLToPath("http://x/", out, sizeof out), nullptr);
  // Text that already has a scheme passes through unchanged.
  EXPECT_STREQ(OS_PathToFileURL("rtp://host:5000", out, sizeof out), "rtp://host:5000");
  // The URL "file:/a%20b" needs 12 bytes with its terminator, so 8 must give null rather than a
  // cut-off URL.
  EXPECT_EQ(OS_PathToFileURL("/a b", out, 8), nullptr);
  // A relative path is made absolute first, so only the start and the end of the result can be
  // foretold.
  ASSERT_NE(OS_PathToFileURL("rel", out, sizeof out), nullptr);
  EXPECT_EQ(std::string(out).rfind("file:/", 0), 0u);
  EXPECT_EQ(std::string(out).substr(std::string(out).size() - 4), "/rel");
}

TEST(Files, SizesAndMissingFiles) {
  ostest::TempFolder folder;
  ostest::WriteText(folder.File("f"), "12345");
  uint32_t size = 0;
  EXPECT_EQ(OS_FileSize(folder.File("f").c_str(), &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(OS_FileSize(folder.File("missing").c_str(), &size), 1007);
  // A name that is not valid UTF-8 has its own code, 1001, apart from 1007 for a missing file.
  EXPECT_EQ(OS_FileSize("bad\xC0\xAF", &size), 1001);
  EXPECT_EQ(OS_FileDelete(folder.File("f").c_str()), 0);
  EXPECT_EQ(OS_FileSize(folder.File("f").c_str(), &size), 1007);
}

TEST(Files, LogPathFollowsTheEnvironmentAndMakesTheFolder) {
  ostest::TempFolder folder;
  char path[1024];
  // Neither "a" nor "a/b" exists yet, so both levels have to be made by the call.
  setenv("KR4_LOG_DIR", folder.File("a/b").c_str(), 1);
  ASSERT_NE(OS_LogPath(path, sizeof path, "mabLog.xml"), nullptr);
  EXPECT_EQ(std::string(path), folder.File("a/b/mabLog.xml"));
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("a/b")));
  // Cleared so that the next call is decided by XDG_STATE_HOME, under which the log goes into a
  // "kr4" subfolder.
  unsetenv("KR4_LOG_DIR");
  setenv("XDG_STATE_HOME", folder.File("state").c_str(), 1);
  ASSERT_NE(OS_LogPath(path, sizeof path, "x"), nullptr);
  EXPECT_EQ(std::string(path), folder.File("state/kr4/x"));
  unsetenv("XDG_STATE_HOME");
}

TEST(Uuid, TextFormParsesAndMatchesTheBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    uint8_t bytes[16];
    auto text = Owned(OS_CreateUUID(bytes));
    ASSERT_NE(text, nullptr);
    uuid_t parsed;
    ASSERT_EQ(uuid_parse(text.get(), parsed), 0) << text.get();
    // uuid_parse stores the bytes in the order of the text, so this checks their order as well as
    // their values.
    EXPECT_EQ(memcmp(parsed, bytes, 16), 0);
    seen.insert(text.get());
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(Random, StaysWithinZeroAndOne) {
  // Both start at the opposite end, so the first draw replaces them. Of 20000 even draws about 200
  // fall below 0.01 and as many above 0.99, so a sound generator practically never fails the last
  // two checks.
  double low = 1, high = 0;
  for (int i = 0; i < 20000; ++i) {
    double r = OS_Random();
    ASSERT_GE(r, 0.0);
    ASSERT_LE(r, 1.0);
    low = std::min(low, r), high = std::max(high, r);
  }
  EXPECT_LT(low, 0.01);
  EXPECT_GT(high, 0.99);
}

struct TextCase {
  int32_t code;
  const char* text;
};

// Response codes are 0x30000 plus 1000 and an RTSP status or 2000 and an HTTP status, so the same
// 415 has its own text in one and the general text in the other. 0xA01F4 to 0xA07CF is the range
// of unlisted socket errors, and 0xA07D0 lies one past it.
TEST(ErrorText, Table) {
  const TextCase cases[] = {
      {0, "no error"},
      {1006, "dynamic-link library error"},
      {1016, "unknown error"},
      {1019, "end of sequence"},
      {0x20005, "large atoms not supported (MP4)"},
      {0x30000 + 1000 + 302, "RTSP response error (DL)"},
      {0x30000 + 1000 + 415,
       "RTSP response 415 unsupported media type (non-hinted mp4 file?) (DL)"},
      {0x30000 + 2000 + 415, "HTTP response error (DL)"},
      {0x30000 + 2000 + 503, "HTTP response 503 service unavailable (DL)"},
      {0x40022, "object descriptor not yet available (ML)"},
      {0xA0010, "no more socket desciptors (OS)"},
      {0xA01F4, "socket error (OS)"},
      {0xA07CF, "socket error (OS)"},
      {0xA07D0, "unknown error"},
      {0xE0029, "Unable to set the IP ToS (Type of Service) field (RTP)"},
      {-5, "unknown error"}};
  for (const TextCase& c : cases) EXPECT_STREQ(OS_GetErrorText(c.code), c.text) << c.code;
}

}  // namespace
