/*
 * Gives each record its own strings and lists: the copies are built first, then the target's old
 * ones are freed, then the whole record is assigned and the copies replace the source's pointers.
 * That order lets a record be copied onto itself. The target must hold valid or null pointers,
 * since they are freed.
 */
#include "framework/parameter_records.h"

#include "framework/value_list.h"

namespace {

BSTR Duplicate(BSTR text) { return text ? SysAllocString(text) : nullptr; }

// Every record starts with the base fields, in the same order.
template <class Record>
void CopyWithStrings(Record* target, const Record& source) {
  BSTR name = Duplicate(source.ParameterName);
  BSTR units = Duplicate(source.ParameterUnits);
  SysFreeString(target->ParameterName);
  SysFreeString(target->ParameterUnits);
  *target = source;
  // The assignment brought in the source's pointers; left there, both records would free the same
  // string.
  target->ParameterName = name;
  target->ParameterUnits = units;
}

template <class Record>
void ClearStrings(Record* record) {
  SysFreeString(record->ParameterName);
  SysFreeString(record->ParameterUnits);
  *record = Record{};
}

}  // namespace

void CopyParameterRecord(X_BASE_PARAMETER* target, const X_BASE_PARAMETER& source) {
  CopyWithStrings(target, source);
}

void CopyParameterRecord(X_INT_PARAMETER* target, const X_INT_PARAMETER& source) {
  CopyWithStrings(target, source);
}

void CopyParameterRecord(X_ENUM_PARAMETER* target, const X_ENUM_PARAMETER& source) {
  SAFEARRAY* list = CopyValueList(source.list);
  SAFEARRAY* defaults = CopyValueList(source.DefaultList);
  DestroyValueList(target->list);
  DestroyValueList(target->DefaultList);
  CopyWithStrings(target, source);
  target->list = list;
  // Counted from the copy, not taken from source.cbListSize, so size and list agree.
  target->cbListSize = ValueListSize(list);
  target->DefaultList = defaults;
  target->cbDefaultListSize = ValueListSize(defaults);
}

void ClearParameterRecord(X_BASE_PARAMETER* record) { ClearStrings(record); }

void ClearParameterRecord(X_INT_PARAMETER* record) { ClearStrings(record); }

void ClearParameterRecord(X_ENUM_PARAMETER* record) {
  // The lists go first: ClearStrings zeroes the record, and their pointers would be lost.
  DestroyValueList(record->list);
  DestroyValueList(record->DefaultList);
  ClearStrings(record);
}
