/*
 * Covers text conversion between UTF-8 and UTF-16, the Windows code page calls on top of the same
 * encodings, and the small formatting helpers. Bad input has two outcomes: by default it turns
 * into U+FFFD and the conversion goes on, while a strict flag makes the code page calls fail.
 * CP_ACP is expected to behave as UTF-8 here. Most code page failures show as a zero result plus a
 * last error, so the tests look at both.
 */
#include "win32/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "win32/error.h"

namespace {

TEST(Utf, ConvertsBothWaysIncludingSurrogatePairs) {
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5";  // A é € 🎥
  // The last character takes two units: 0x1F3A5 less 0x10000 is 0xF3A5, whose upper bits give
  // 0xD83C and whose lower ten bits give 0xDFA5.
  const std::u16string utf16 = u"A\u00E9\u20AC\U0001F3A5";
  EXPECT_EQ(Kr4Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Kr4Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(utf16.size(), 5u);  // the camera is a surrogate pair
  std::u16string strict;
  // This overload returns true only for input that needed no replacement.
  EXPECT_TRUE(Kr4Utf8ToUtf16(utf8, &strict));
}

TEST(Utf, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},                            // stray continuation byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", u"\uFFFD"},                            // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},                          // truncated before ASCII
      {"\xFF", u"\uFFFD"},
  };
  // A cut-off but so far valid sequence gives one replacement for all its bytes, so E2 82 becomes
  // a single U+FFFD. Where the second byte is already impossible, as in E0 80 AF, each byte is
  // replaced separately.
  for (const Case& c : cases) {
    std::u16string out;
    // False reports the damage, yet the output is still filled with the repaired text.
    EXPECT_FALSE(Kr4Utf8ToUtf16(c.in, &out));
    EXPECT_EQ(out, c.out);
  }
}

TEST(Utf, UnpairedSurrogatesBecomeReplacementCharacters) {
  for (std::u16string in :
       {std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)),
        std::u16string{char16_t(0xD83C), u'x'}}) {
    std::string out;
    EXPECT_FALSE(Kr4Utf16ToUtf8(in, &out));
    // EF BF BD is U+FFFD in UTF-8. Only the start is compared because the third input goes on with
    // an ordinary x.
    EXPECT_EQ(out.substr(0, 3), "\xEF\xBF\xBD");
  }
}

TEST(CodePage, SizeQueryTerminatorAndShortBuffer) {
  // -1 converts the terminating zero too.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  WCHAR wide[3];
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 3), 3);
  EXPECT_EQ(std::u16string(wide), u"h\u00E9");
  SetLastError(0);
  // Three units are needed, h, é and the terminator, so room for two fails outright instead of
  // truncating.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // An explicit length leaves the terminator out: one byte for h and two for é make 3. Passing -1
  // below adds the zero and gives 4.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", 2, nullptr, 0, nullptr, nullptr), 3);
  char narrow[8];
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"h\u00E9", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "h\xC3\xA9");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"h\u00E9", -1, narrow, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePage, ErrorsAndStrictFlags) {
  WCHAR wide[8];
  char narrow[8];
  struct Case {
    // Wrapping each call delays it until the loop has cleared the last error.
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {[&] { return MultiByteToWideChar(1252, 0, "x", 1, wide, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_UTF8, 0, "x", 0, wide, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", 2, wide, 8); },
       ERROR_NO_UNICODE_TRANSLATION},
      {[&] {
         return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, narrow, 8, nullptr,
                                    nullptr);
       },
       ERROR_NO_UNICODE_TRANSLATION},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"x", 1, narrow, 8, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SetLastError(0);
    EXPECT_EQ(cases[i].call(), 0) << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << i;
  }
  // Without the flag the invalid byte is replaced.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\x80", 2, wide, 8), 2);
  EXPECT_EQ(wide[1], 0xFFFD);
}

TEST(Format, WsprintfFormatsAndCapsAt1024Bytes) {
  char buffer[1100];
  // The count leaves out the terminator: 4 characters for n=-5, one space and 10 for the hex
  // number make 15.
  EXPECT_EQ(wsprintfA(buffer, "%s=%d 0x%08X", "n", -5, 0xBEEFu), 15);
  EXPECT_STREQ(buffer, "n=-5 0x0000BEEF");
  std::string longText(2000, 'x');
  // The limit of 1024 includes the terminator, so 1023 characters of the 2000 remain.
  EXPECT_EQ(wsprintfA(buffer, "%s", longText.c_str()), 1023);
  EXPECT_EQ(strlen(buffer), 1023u);
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}

}  // namespace
