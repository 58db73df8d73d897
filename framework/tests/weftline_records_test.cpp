/*
 * Checks that the value-list record can be registered, found by its GUID, copied and freed through
 * IRecordInfo, and that the value-list functions can build an array of such records.
 */
#include <gtest/gtest.h>

#include <string>

#include "com/ptr.h"
#include "com/task_memory.h"
#include "framework/value_list.h"
#include "framework/weftline_records.h"

namespace {

// The framework describes its value-list record itself: known by name and size once
// registered, with its text copied deeply and freed.
TEST(WeftlineRecords, ValueListRecordIsKnownOnceRegistered) {
  // Called twice on purpose: a repeated registration must succeed as well.
  EXPECT_TRUE(SUCCEEDED(RegisterWeftlineRecords()));
  EXPECT_TRUE(SUCCEEDED(RegisterWeftlineRecords()));
  Kr4ComPtr<IRecordInfo> info;
  ASSERT_EQ(
      GetRecordInfoFromGuids(LIBID_WeftlineLib, 1, 0, 0, GUID_X_ENUM_PARAMETER_VALUE_LIST, &info),
      S_OK);
  ULONG size = 0;
  EXPECT_EQ(info->GetSize(&size), S_OK);
  EXPECT_EQ(size, sizeof(X_ENUM_PARAMETER_VALUE_LIST));
  BSTR name = nullptr;
  EXPECT_EQ(info->GetName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"X_ENUM_PARAMETER_VALUE_LIST");
  SysFreeString(name);

  // Taken before entry's string and the copy are made, so the closing comparison spans both.
  const LONG blocks = Kr4CoTaskMemBlocks();
  X_ENUM_PARAMETER_VALUE_LIST entry = {7, SysAllocString(u"seven")};
  void* copy = nullptr;
  ASSERT_EQ(info->RecordCreateCopy(&entry, &copy), S_OK);
  const auto* copied = static_cast<X_ENUM_PARAMETER_VALUE_LIST*>(copy);
  EXPECT_EQ(copied->Value, 7);
  EXPECT_NE(copied->Text, entry.Text);
  EXPECT_EQ(std::u16string(copied->Text), u"seven");
  EXPECT_EQ(info->RecordDestroy(copy), S_OK);
  // The entry itself is on the stack, so its contents are cleared; the copy above was allocated
  // and needs RecordDestroy.
  EXPECT_EQ(info->RecordClear(&entry), S_OK);
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks);
  // The library's own id names no record, so the lookup must fail.
  EXPECT_EQ(GetRecordInfoFromGuids(LIBID_WeftlineLib, 1, 0, 0, LIBID_WeftlineLib, &info),
            TYPE_E_ELEMENTNOTFOUND);
}

TEST(WeftlineRecords, ValueListsRegisterTheRecordThemselves) {
  SAFEARRAY* list = NewValueList(2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ValueListSize(list), 2);
  DestroyValueList(list);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
