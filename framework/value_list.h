// The value lists of enumerated and text parameters: one-dimensional SAFEARRAYs
// of X_ENUM_PARAMETER_VALUE_LIST records, described by the framework type
// library. An empty list is a null array.
#pragma once

#include "com/safearray.h"
#include "framework/weftline_records.h"

// count zeroed entries; null for 0, when out of memory, or when the record
// description cannot be loaded.
SAFEARRAY* NewValueList(LONG count);
SAFEARRAY* CopyValueList(SAFEARRAY* list);
void DestroyValueList(SAFEARRAY*& list);

LONG ValueListSize(SAFEARRAY* list);
X_ENUM_PARAMETER_VALUE_LIST* ValueListEntries(SAFEARRAY* list);  // null for an empty list

// Position of the first entry with that value / exactly that text, or -1.
LONG FindListValue(SAFEARRAY* list, LONG value);
LONG FindListText(SAFEARRAY* list, const OLECHAR* text);
