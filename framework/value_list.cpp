/*
 * Creates, copies, searches and frees SAFEARRAYs of value-list records, with a null pointer
 * standing for an empty list throughout. Arrays are created with the record's description, by
 * which the SAFEARRAY routines copy and free the text in each entry.
 */
#include "framework/value_list.h"

#include <string_view>

#include "com/ptr.h"

SAFEARRAY* NewValueList(LONG count) {
  if (count <= 0) return nullptr;
  // Runs once, at the first request for a non-empty list. The result is kept, so a failed
  // registration makes later calls return null too.
  static const HRESULT registered = RegisterWeftlineRecords();
  Kr4ComPtr<IRecordInfo> info;
  if (FAILED(registered) || FAILED(GetRecordInfoFromGuids(LIBID_WeftlineLib, 1, 0, 0,
                                                          GUID_X_ENUM_PARAMETER_VALUE_LIST, &info)))
    return nullptr;
  return SafeArrayCreateVectorEx(VT_RECORD, 0, static_cast<ULONG>(count), info.Get());
}

SAFEARRAY* CopyValueList(SAFEARRAY* list) {
  SAFEARRAY* copy = nullptr;
  // Null comes back both for an empty list and for a failed copy.
  if (list && FAILED(SafeArrayCopy(list, &copy))) return nullptr;
  return copy;
}

void DestroyValueList(SAFEARRAY*& list) {
  if (list) SafeArrayDestroy(list);
  list = nullptr;
}

LONG ValueListSize(SAFEARRAY* list) {
  return list ? static_cast<LONG>(list->rgsabound[0].cElements) : 0;
}

X_ENUM_PARAMETER_VALUE_LIST* ValueListEntries(SAFEARRAY* list) {
  // The entries belong to the array and are gone once it is destroyed.
  return list ? static_cast<X_ENUM_PARAMETER_VALUE_LIST*>(list->pvData) : nullptr;
}

LONG FindListValue(SAFEARRAY* list, LONG value) {
  const X_ENUM_PARAMETER_VALUE_LIST* entries = ValueListEntries(list);
  for (LONG i = 0, n = ValueListSize(list); i < n; ++i)
    if (entries[i].Value == value) return i;
  return -1;
}

LONG FindListText(SAFEARRAY* list, const OLECHAR* text) {
  if (!text) return -1;
  const std::u16string_view wanted(text);
  const X_ENUM_PARAMETER_VALUE_LIST* entries = ValueListEntries(list);
  // A null Text counts as empty, so a search for an empty string finds a freshly zeroed entry.
  for (LONG i = 0, n = ValueListSize(list); i < n; ++i)
    if (std::u16string_view(entries[i].Text ? entries[i].Text : u"") == wanted) return i;
  return -1;
}
