/*
 * Tests the text format of the registry file without the Reg* functions or a file on disk. One
 * test builds a tree of awkward names and values, writes it with FormatHive, reads it back with
 * ParseHive and compares both trees and both texts. The other gives ParseHive malformed texts and
 * expects an error that names a line.
 */
#include <gtest/gtest.h>

#include "registry/internal/registry_file.h"
#include "registry/registry.h"

namespace kr4::registry {
namespace {

// Takes a string_view with a given length, so zeros inside the data are kept.
std::vector<BYTE> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Compares values in order, then walks both child maps in step and descends. The size checks have
// to be ASSERTs, since the loops use one side's count for both.
void ExpectSameKey(const Key& a, const Key& b) {
  ASSERT_EQ(a.values.size(), b.values.size());
  for (size_t i = 0; i < a.values.size(); ++i) {
    EXPECT_EQ(a.values[i].name, b.values[i].name);
    EXPECT_EQ(a.values[i].type, b.values[i].type);
    EXPECT_EQ(a.values[i].data, b.values[i].data) << a.values[i].name;
  }
  ASSERT_EQ(a.children.size(), b.children.size());
  for (auto ia = a.children.begin(), ib = b.children.begin(); ia != a.children.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    ExpectSameKey(*ia->second, *ib->second);
  }
}

TEST(RegistryFile, EveryValueSurvivesWritingAndReading) {
  Hive hive;
  Key& k = hive.roots[kClassesRoot].AddChild("CLSID").AddChild("{X} [odd] name");
  k.SetValue("", REG_SZ, Bytes(std::string_view("Desc \"quoted\" back\\slash\0", 25)));
  k.SetValue("tab\tname=\"", REG_SZ, Bytes(std::string_view("line\nfeed\x7f\0", 11)));
  // A string stored without a terminator must not gain one on the way through the file.
  k.SetValue("no terminator", REG_SZ, Bytes("abc"));
  k.SetValue("inner zero", REG_EXPAND_SZ, Bytes(std::string_view("a\0b\0", 4)));
  k.SetValue("multi", REG_MULTI_SZ, Bytes(std::string_view("one\0t,w\"o\0\0", 11)));
  k.SetValue("multi empty", REG_MULTI_SZ, Bytes(std::string_view("\0", 1)));
  // The empty string in the middle looks like the end of the list, but the bytes after it must
  // survive.
  k.SetValue("multi odd", REG_MULTI_SZ, Bytes(std::string_view("a\0\0b\0\0", 6)));
  k.SetValue("dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12});
  // Two bytes are too few for a number, so the type alone cannot decide how a value is written.
  k.SetValue("short dword", REG_DWORD, {1, 2});
  k.SetValue("bin", REG_BINARY, {0, 0xff});
  k.SetValue("empty bin", REG_BINARY, {});
  k.SetValue("qword", 11, {1, 2, 3, 4, 5, 6, 7, 8});
  k.SetValue("none", REG_NONE, {});
  hive.roots[kCurrentUser].AddChild("Empty");
  hive.roots[kLocalMachine].AddChild("a").AddChild("b").AddChild("c");

  std::string text = FormatHive(hive);
  // The bytes 78 56 34 12 are stored lowest first and come out as the number 12345678.
  EXPECT_NE(text.find("\"dword\"=dword:12345678\n"), std::string::npos) << text;
  EXPECT_NE(text.find("@=sz:\"Desc \\\"quoted\\\" back\\\\slash\"\n"), std::string::npos) << text;
  // The comma inside "t,w\"o" must not be taken for the one between two strings.
  EXPECT_NE(text.find("\"multi\"=multi:\"one\",\"t,w\\\"o\"\n"), std::string::npos) << text;
  Hive back;
  std::string error;
  ASSERT_TRUE(ParseHive(text, back, error)) << error << "\n" << text;
  for (int r = 0; r < kRootCount; ++r) ExpectSameKey(hive.roots[r], back.roots[r]);
  // Writing the tree again must give the same text.
  EXPECT_EQ(FormatHive(back), text);
}

TEST(RegistryFile, RefusesMalformedLines) {
  const char* bad[] = {
      "KR4 registry 2\n",
      "KR4 registry 1\n\"v\"=sz:\"x\"\n",  // value before any key
      "KR4 registry 1\n[HKEY_NOWHERE\\A]\n",
      "KR4 registry 1\n[HKEY_CLASSES_ROOT\\\\A]\n",
      "KR4 registry 1\n[HKEY_CLASSES_ROOT]\n\"v\"=sz:\"open\n",
      "KR4 registry 1\n[HKEY_CLASSES_ROOT]\n\"v\"=dword:123\n",
      "KR4 registry 1\n[HKEY_CLASSES_ROOT]\n\"v\"=hex:1g\n",
      "KR4 registry 1\n[HKEY_CLASSES_ROOT]\n\"v\"=hex():00\n",
      "KR4 registry 1\n[HKEY_CLASSES_ROOT]\n\"v\"=sz:\"a\\q\"\n",
      "KR4 registry 1\n[HKEY_CLASSES_ROOT]\n\"v\"=sz:\"a\" tail\n",
  };
  for (const char* text : bad) {
    Hive hive;
    std::string error;
    EXPECT_FALSE(ParseHive(text, hive, error)) << text;
    EXPECT_NE(error.find("line"), std::string::npos);
  }
  Hive empty;
  std::string error;
  // Empty text is no error, although a text with the wrong header is; it stands for an empty
  // registry.
  EXPECT_TRUE(ParseHive("", empty, error));
}

}  // namespace
}  // namespace kr4::registry
