/*
 * Checks the memory layout of BSTRs, their reallocation and null handling, and the block counting
 * of the task allocator. Both tests note the block count at the start and expect it again at the
 * end, so a leak or a double free shows as a difference.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "com/com.h"

namespace {

TEST(Bstr, LayoutLengthsAndReallocation) {
  const LONG blocks = Kr4CoTaskMemBlocks();
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  DWORD prefix;
  // The four bytes before the text hold its length in bytes without the terminator: 3 characters
  // of 2 bytes make 6.
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(s[3], 0);

  BSTR zeros = SysAllocStringLen(u"a\0b", 3);  // inner zeros are kept
  EXPECT_EQ(SysStringLen(zeros), 3u);
  EXPECT_EQ(zeros[2], u'b');
  BSTR blank = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(blank[4], 0);

  // The new string has to be copied out before the old one is freed, or "bc" would be read from
  // released memory.
  EXPECT_TRUE(SysReAllocString(&s, s + 1));  // source inside the old string
  EXPECT_EQ(std::u16string(s), u"bc");
  EXPECT_TRUE(SysReAllocStringLen(&s, u"xyz", 2));
  EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"xy");

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  // Twice 0x80000000 is 0x100000000 bytes, one more than 32 bits can hold.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);  // too long for the prefix
  SysFreeString(nullptr);
  SysFreeString(s);
  SysFreeString(zeros);
  SysFreeString(blank);
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks);
}

TEST(TaskMemory, CountsBlocksThroughReallocation) {
  const LONG blocks = Kr4CoTaskMemBlocks();
  void* p = CoTaskMemAlloc(0);
  ASSERT_NE(p, nullptr);
  // Growing p keeps it one block, while the null reallocation below makes a second, hence blocks +
  // 2.
  p = CoTaskMemRealloc(p, 1000);
  ASSERT_NE(p, nullptr);
  void* q = CoTaskMemRealloc(nullptr, 8);
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks + 2);
  EXPECT_EQ(CoTaskMemRealloc(q, 0), nullptr);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks);
}

}  // namespace
