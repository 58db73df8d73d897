/*
 * Tests record descriptions and the SAFEARRAYs built on them, using one sample record with a
 * number and a string. The layout is registered first, then looked up by library, version and
 * record GUID; the IRecordInfo found that way creates, copies and clears records, alone or as
 * array elements. The string field matters most: it shows whether copies are deep and whether
 * clearing frees what a record owns. The tests that copy records compare task memory block counts
 * before and after.
 */
#include <gtest/gtest.h>

#include "com/com.h"

#include <cstddef>
#include <iterator>
#include <string>

namespace {

// A record of a library of the tests' own, shaped as the framework's value-list entries.
DEFINE_GUID(LIBID_SampleLib, 0x5A3C0E21, 0x7D14, 0x4B6F, 0x9A, 0x02, 0x31, 0xE8, 0x44, 0xC7, 0x0B,
            0x19);
DEFINE_GUID(GUID_SAMPLE_ENTRY, 0x5A3C0E22, 0x7D14, 0x4B6F, 0x9A, 0x02, 0x31, 0xE8, 0x44, 0xC7, 0x0B,
            0x19);
// Text is owned by the record: clearing a record frees it and copying one duplicates it.
struct SAMPLE_ENTRY {
  LONG Value;
  BSTR Text;
};
// Lists each field's offset and type, which is how generic code finds the BSTR. Using offsetof
// keeps this right whatever padding the compiler puts after Value.
constexpr Kr4RecordField kSampleFields[] = {{offsetof(SAMPLE_ENTRY, Value), VT_I4},
                                            {offsetof(SAMPLE_ENTRY, Text), VT_BSTR}};
// Library GUID, version 1.0, record GUID, name, size and fields. A lookup has to give the same
// GUIDs and version.
constexpr Kr4RecordLayout kSampleLayout = {&LIBID_SampleLib,
                                           1,
                                           0,
                                           &GUID_SAMPLE_ENTRY,
                                           u"SAMPLE_ENTRY",
                                           sizeof(SAMPLE_ENTRY),
                                           kSampleFields,
                                           std::size(kSampleFields)};

// Can be called by each test in any order: registering the layout again returns S_FALSE, which
// still counts as success.
IRecordInfo* SampleInfo() {
  EXPECT_TRUE(SUCCEEDED(Kr4RegisterRecordLayout(kSampleLayout)));
  IRecordInfo* info = nullptr;
  EXPECT_EQ(GetRecordInfoFromGuids(LIBID_SampleLib, 1, 0, 0, GUID_SAMPLE_ENTRY, &info), S_OK);
  return info;
}

TEST(RecordInfo, RegistersALayoutOnce) {
  SampleInfo();
  EXPECT_EQ(Kr4RegisterRecordLayout(kSampleLayout), S_FALSE);
  // Same GUIDs under another name, so it counts as the layout already registered.
  Kr4RecordLayout renamed = kSampleLayout;
  renamed.name = u"OTHER";
  EXPECT_EQ(Kr4RegisterRecordLayout(renamed), S_FALSE);  // the first layout stays
  // These GUIDs are registered already, yet the result is E_INVALIDARG and not S_FALSE:
  // completeness is checked before duplicates.
  Kr4RecordLayout incomplete = kSampleLayout;
  incomplete.name = nullptr;
  EXPECT_EQ(Kr4RegisterRecordLayout(incomplete), E_INVALIDARG);
  incomplete = kSampleLayout;
  incomplete.fields = nullptr;
  EXPECT_EQ(Kr4RegisterRecordLayout(incomplete), E_INVALIDARG);
}

TEST(RecordInfo, KnowsTheRegisteredRecordsOnly) {
  IRecordInfo* info = SampleInfo();
  ASSERT_NE(info, nullptr);
  ULONG size = 0;
  EXPECT_EQ(info->GetSize(&size), S_OK);
  EXPECT_EQ(size, sizeof(SAMPLE_ENTRY));
  BSTR name = nullptr;
  EXPECT_EQ(info->GetName(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"SAMPLE_ENTRY");
  SysFreeString(name);
  EXPECT_TRUE(info->IsMatchingType(info));
  info->Release();

  // The version has to match exactly, so 2.0 and 1.1 both miss the registered 1.0. An unknown
  // library and an unknown record within a known library give different errors.
  struct Case {
    const GUID* library;
    ULONG major, minor;
    const GUID* record;
    HRESULT expected;
  } cases[] = {
      {&LIBID_SampleLib, 2, 0, &GUID_SAMPLE_ENTRY, TYPE_E_LIBNOTREGISTERED},
      {&LIBID_SampleLib, 1, 1, &GUID_SAMPLE_ENTRY, TYPE_E_LIBNOTREGISTERED},
      {&GUID_SAMPLE_ENTRY, 1, 0, &GUID_SAMPLE_ENTRY, TYPE_E_LIBNOTREGISTERED},
      {&LIBID_SampleLib, 1, 0, &LIBID_SampleLib, TYPE_E_ELEMENTNOTFOUND},
  };
  for (const Case& c : cases) {
    // Starts non-null so that the check below proves a failed lookup clears it.
    IRecordInfo* none = info;
    EXPECT_EQ(GetRecordInfoFromGuids(*c.library, c.major, c.minor, 0, *c.record, &none),
              c.expected);
    EXPECT_EQ(none, nullptr);
  }
}

TEST(SafeArray, RecordsAreFilledCopiedDeeplyAndCleared) {
  const LONG blocks = Kr4CoTaskMemBlocks();
  IRecordInfo* info = SampleInfo();
  SAFEARRAY* list = SafeArrayCreateVectorEx(VT_RECORD, 1, 3, info);
  // The array holds its own reference to the record info, so this one can go at once.
  info->Release();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SafeArrayGetDim(list), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(list), sizeof(SAMPLE_ENTRY));
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(list, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(list, 1, &upper), S_OK);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  // Dimensions are numbered from 1, so 2 is out of range here. The valid call above gave the lower
  // bound plus the count minus 1: 1 + 3 - 1 = 3.
  EXPECT_EQ(SafeArrayGetUBound(list, 2, &upper), DISP_E_BADINDEX);

  SAMPLE_ENTRY* entries = nullptr;
  ASSERT_EQ(SafeArrayAccessData(list, reinterpret_cast<void**>(&entries)), S_OK);
  EXPECT_EQ(entries[2].Text, nullptr);  // elements start cleared
  // The null text yields a null BSTR, which copying and clearing must accept.
  const char16_t* texts[] = {u"PAL", u"NTSC", nullptr};
  for (LONG i = 0; i < 3; ++i) {
    entries[i].Value = i * 256;
    entries[i].Text = SysAllocString(texts[i]);
  }
  // The access above still holds a lock, so the array stays intact and usable.
  EXPECT_EQ(SafeArrayDestroy(list), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(list), S_OK);
  // The single lock is already gone, and the count must not drop below zero.
  EXPECT_EQ(SafeArrayUnaccessData(list), E_UNEXPECTED);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(list, &copy), S_OK);
  IRecordInfo* copyInfo = nullptr;
  ASSERT_EQ(SafeArrayGetRecordInfo(copy, &copyInfo), S_OK);
  // info was released above but is still valid, because list keeps a reference until it is
  // destroyed.
  EXPECT_TRUE(copyInfo->IsMatchingType(info));
  copyInfo->Release();
  SAMPLE_ENTRY* copied = nullptr;
  ASSERT_EQ(SafeArrayAccessData(copy, reinterpret_cast<void**>(&copied)), S_OK);
  // Stops before the third element, whose null Text cannot be made into a u16string; it is checked
  // after the loop.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(copied[i].Value, i * 256);
    // Different pointers with equal text prove a deep copy. Reading entries after the unlock works
    // because the data stays in place until list is destroyed.
    EXPECT_NE(copied[i].Text, entries[i].Text);
    EXPECT_EQ(std::u16string(copied[i].Text), texts[i]);
  }
  EXPECT_EQ(copied[2].Text, nullptr);
  SafeArrayUnaccessData(copy);
  EXPECT_EQ(SafeArrayDestroy(list), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  // Had the arrays shared strings, the second destroy would have freed them again and the count
  // would be off.
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks);
}

TEST(SafeArray, RefusesWhatItDoesNotHold) {
  IRecordInfo* info = SampleInfo();
  // Two bounds, so that the refused two-dimensional call still gets a full array. The
  // one-dimensional call further down uses just the first: 2 elements from index 0.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreateEx(VT_RECORD, 2, bounds, info), nullptr);
  EXPECT_EQ(SafeArrayCreateEx(VT_I4, 1, bounds, info), nullptr);
  EXPECT_EQ(SafeArrayCreateVectorEx(VT_RECORD, 0, 2, nullptr), nullptr);
  // Even at 8 bytes a record, 0x40000000 elements need 0x200000000 bytes, more than 32 bits can
  // hold.
  EXPECT_EQ(SafeArrayCreateVectorEx(VT_RECORD, 0, 0x40000000, info), nullptr);  // size overflows
  // Holds two records that were never filled, so destroying it clears null strings.
  SAFEARRAY* empty = SafeArrayCreateEx(VT_RECORD, 1, bounds, info);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(RecordInfo, CreateCopyAndDestroyOneRecord) {
  const LONG blocks = Kr4CoTaskMemBlocks();
  IRecordInfo* info = SampleInfo();
  auto* record = static_cast<SAMPLE_ENTRY*>(info->RecordCreate());
  ASSERT_NE(record, nullptr);
  record->Value = 5;
  record->Text = SysAllocString(u"five");
  void* copy = nullptr;
  ASSERT_EQ(info->RecordCreateCopy(record, &copy), S_OK);
  EXPECT_EQ(std::u16string(static_cast<SAMPLE_ENTRY*>(copy)->Text), u"five");
  // The copy has its own Text, so each destroy frees one record and one string and the block count
  // returns to its start.
  EXPECT_EQ(info->RecordDestroy(record), S_OK);
  EXPECT_EQ(info->RecordDestroy(copy), S_OK);
  EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks);
}

}  // namespace
