/*
 * Checks GUID conversion in both directions, binary to text and text to binary, for narrow and
 * UTF-16 strings. One sample value and its canonical braced upper-case text anchor the tests, so
 * formatting is compared with a literal and parsing with a struct. The parser reports success
 * through its return value and delivers the GUID through a pointer, which is why failing input is
 * checked for both the flag and the output.
 */
#include "win32/guid.h"

#include <gtest/gtest.h>

namespace {

DEFINE_GUID(kSample, 0xC864C144, 0x991B, 0x11D4, 0xB8, 0x21, 0x00, 0x60, 0x97, 0xE3, 0x68, 0xA7);

TEST(Guid, FormatsBracedUpperCase) {
  EXPECT_EQ(Kr4GuidToString(kSample), "{C864C144-991B-11D4-B821-006097E368A7}");
  EXPECT_EQ(Kr4GuidToWString(kSample), u"{C864C144-991B-11D4-B821-006097E368A7}");
}

TEST(Guid, ParsesBothCasesWithAndWithoutBraces) {
  for (const char* text :
       {"{C864C144-991B-11D4-B821-006097E368A7}", "{c864c144-991b-11d4-b821-006097e368a7}",
        "C864C144-991B-11D4-B821-006097E368A7"}) {
    GUID g{};
    ASSERT_TRUE(Kr4GuidFromString(text, &g)) << text;
    EXPECT_EQ(g, kSample) << text;
  }
  GUID w{};
  ASSERT_TRUE(Kr4GuidFromString(u"{c864c144-991b-11d4-b821-006097e368a7}", &w));
  EXPECT_EQ(w, kSample);
}

TEST(Guid, RoundTripKeepsEveryByte) {
  // All sixteen byte values differ, so two swapped bytes or a field in the wrong byte order cannot
  // go unnoticed.
  GUID g{0x01234567, 0x89AB, 0xCDEF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  GUID back{};
  ASSERT_TRUE(Kr4GuidFromString(Kr4GuidToString(g), &back));
  EXPECT_EQ(back, g);
  ASSERT_TRUE(Kr4GuidFromString(Kr4GuidToWString(g), &back));
  EXPECT_EQ(back, g);
}

TEST(Guid, RejectsMalformedTextAndLeavesOutputAlone) {
  const char* bad[] = {
      "",
      "{}",
      "{C864C144-991B-11D4-B821-006097E368A7",    // no closing brace
      "(C864C144-991B-11D4-B821-006097E368A7)",   // wrong brackets
      "{C864C144-991B-11D4-B821-006097E368A}",    // short
      "{C864C144-991B-11D4-B821-006097E368A77}",  // long
      "{C864C144+991B-11D4-B821-006097E368A7}",   // bad separator
      "{G864C144-991B-11D4-B821-006097E368A7}",   // bad digit
      "{C864C144-991B-11D4-B821-006097E368 7}",   // space
      "{+864C144-991B-11D4-B821-006097E368A7}",   // sign
  };
  for (const char* text : bad) {
    // Starting from a known value instead of zeros shows that a parse which fails late, after
    // several good fields, still writes nothing.
    GUID g = kSample;
    EXPECT_FALSE(Kr4GuidFromString(text, &g)) << text;
    EXPECT_EQ(g, kSample) << text;
  }
  // U+0141 has the low byte 0x41, the letter A, so a parser that cut each unit down to eight bits
  // would accept this text.
  GUID g = kSample;
  EXPECT_FALSE(
      Kr4GuidFromString(std::u16string_view(u"{C864C144-991B-11D4-B821-006097E368A\u0141}"), &g));
}

}  // namespace
