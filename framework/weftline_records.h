// The framework type library's records, which the framework describes to
// GetRecordInfoFromGuids itself.
#pragma once

#include "com/bstr.h"

// LIBID_WeftlineLib, version 1.0.
DEFINE_GUID(LIBID_WeftlineLib, 0x3FAAAC84, 0x9291, 0x47E9, 0xB5, 0x38, 0xC5, 0x92, 0xD1, 0x7B, 0xCD,
            0x7A);

// One entry of an enumerated parameter's value list.
DEFINE_GUID(GUID_X_ENUM_PARAMETER_VALUE_LIST, 0x24977ADA, 0x6F38, 0x48D1, 0x93, 0xDE, 0xC6, 0xC2,
            0xCD, 0xED, 0x25, 0x5A);
typedef struct X_ENUM_PARAMETER_VALUE_LIST {
  LONG Value;
  BSTR Text;
} X_ENUM_PARAMETER_VALUE_LIST;

// Registers the records above with the process's record descriptions; the value lists
// do so before their first use. Once per process is enough, more is harmless.
HRESULT RegisterWeftlineRecords();
