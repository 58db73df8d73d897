#include <gtest/gtest.h>

#include "com/com.h"

namespace {

IRecordInfo *ValueListInfo() {
  IRecordInfo *info = nullptr;
  EXPECT_EQ(GetRecordInfoFromGuids(LIBID_WeftlineLib, 1, 0, 0, GUID_X_ENUM_PARAMETER_VALUE_LIST, &info), S_OK);
  return info;
}

TEST(RecordInfo, KnowsTheValueListRecordOnly) {
  IRecordInfo *info = ValueListInfo();
  ASSERT_NE(info, nullptr);
  ULONG size = 0;
  EXPECT_EQ(info->GetSize(&size), S_OK);
  EXPECT_EQ(size, sizeof(X_ENUM_PARAMETER_VALUE_LIST));
  BSTR name = nullptr;
  EXPECT_EQ(info->GetName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"X_ENUM_PARAMETER_VALUE_LIST");
  SysFreeString(name);
  EXPECT_TRUE(info->IsMatchingType(info));
  info->Release();

  struct Case {
    const GUID *library;
    ULONG major, minor;
    const GUID *record;
    HRESULT expected;
  } cases[] = {
      {&LIBID_WeftlineLib, 2, 0, &GUID_X_ENUM_PARAMETER_VALUE_LIST, TYPE_E_LIBNOTREGISTERED},
      {&LIBID_WeftlineLib, 1, 1, &GUID_X_ENUM_PARAMETER_VALUE_LIST, TYPE_E_LIBNOTREGISTERED},
      {&GUID_X_ENUM_PARAMETER_VALUE_LIST, 1, 0, &GUID_X_ENUM_PARAMETER_VALUE_LIST, TYPE_E_LIBNOTREGISTERED},
      {&LIBID_WeftlineLib, 1, 0, &LIBID_WeftlineLib, TYPE_E_ELEMENTNOTFOUND},
  };
  for (const Case &c : cases) {
    IRecordInfo *none = info;
    EXPECT_EQ(GetRecordInfoFromGuids(*c.library, c.major, c.minor, 0, *c.record, &none), c.expected);
    EXPECT_EQ(none, nullptr);
  }
}

TEST(SafeArray, RecordsAreFilledCopiedDeeplyAndCleared) {
  const LONG blocks = Kr4CoTaskMemBlocks();
  IRecordInfo *info = ValueListInfo();
  SAFEARRAY *list = SafeArrayCreateVectorEx(VT_RECORD, 1, 3, info);
  info->Release();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SafeArrayGetDim(list), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(list), sizeof(X_ENUM_PARAMETER_VALUE_LIST));
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(list, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(list, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  EXPECT_EQ(SafeArrayGetUBound(list, 2, &upper), DISP_E_BADINDEX);

  X_ENUM_PARAMETER_VALUE_LIST *entries = nullptr;
  ASSERT_EQ(SafeArrayAccessData(list, reinterpret_cast<void **>(&entries)), S_OK);
  EXPECT_EQ(entries[2].Text, nullptr);  // elements start cleared
  const char16_t *texts[] = {u"PAL", u"NTSC", nullptr};
  for (LONG i = 0; i < 3; ++i) {
    entries[i].Value = i * 256;
    entries[i].Text = SysAllocString(texts[i]);
  }
  EXPECT_EQ(SafeArrayDestroy(list), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(list), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(list), E_UNEXPECTED);

  SAFEARRAY *copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(list, &copy), S_OK);
  IRecordInfo *copyInfo = nullptr;
  ASSERT_EQ(SafeArrayGetRecordInfo(copy, &copyInfo), S_OK);
  EXPECT_TRUE(copyInfo->IsMatchingType(info));
  copyInfo->Release();
  X_ENUM_PARAMETER_VALUE_LIST *copied = nullptr;
  ASSERT_EQ(SafeArrayAccessData(copy, reinterpret_cast<void **>(&copied)), S_OK);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(copied[i].Value, i * 256);
    EXPECT_NE(copied[i].Text, entries[i].Text);
    EXPECT_EQ(std::u16string(copied[i].Text), texts[i]);
  }
  EXPECT_EQ(copied[2].Text, nullptr);
  SafeArrayUnaccessData(copy);
  EXPECT_EQ(SafeArrayDestroy(list), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks);
}

TEST(SafeArray, RefusesWhatItDoesNotHold) {
  IRecordInfo *info = ValueListInfo();
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreateEx(VT_RECORD, 2, bounds, info), nullptr);
  EXPECT_EQ(SafeArrayCreateEx(VT_I4, 1, bounds, info), nullptr);
  EXPECT_EQ(SafeArrayCreateVectorEx(VT_RECORD, 0, 2, nullptr), nullptr);
  EXPECT_EQ(SafeArrayCreateVectorEx(VT_RECORD, 0, 0x40000000, info), nullptr);  // size overflows
  SAFEARRAY *empty = SafeArrayCreateEx(VT_RECORD, 1, bounds, info);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(RecordInfo, CreateCopyAndDestroyOneRecord) {
  const LONG blocks = Kr4CoTaskMemBlocks();
  IRecordInfo *info = ValueListInfo();
  auto *record = static_cast<X_ENUM_PARAMETER_VALUE_LIST *>(info->RecordCreate());
  ASSERT_NE(record, nullptr);
  record->Value = 5;
  record->Text = SysAllocString(u"five");
  void *copy = nullptr;
  ASSERT_EQ(info->RecordCreateCopy(record, &copy), S_OK);
  EXPECT_EQ(std::u16string(static_cast<X_ENUM_PARAMETER_VALUE_LIST *>(copy)->Text), u"five");
  EXPECT_EQ(info->RecordDestroy(record), S_OK);
  EXPECT_EQ(info->RecordDestroy(copy), S_OK);
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks);
}

}  // namespace
