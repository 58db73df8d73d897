/*
 * Describes the value-list record in constant tables, with its identity, size and fields, and
 * registers that description so that GetRecordInfoFromGuids can find it.
 */
#include "framework/weftline_records.h"

#include <cstddef>
#include <iterator>

#include "com/record_info.h"

namespace {

// Offsets and types must follow the struct: a field added there needs a line here.
constexpr Kr4RecordField kValueListFields[] = {
    {offsetof(X_ENUM_PARAMETER_VALUE_LIST, Value), VT_I4},
    {offsetof(X_ENUM_PARAMETER_VALUE_LIST, Text), VT_BSTR},
};

// The version, 1 and 0, must agree with the one NewValueList asks for.
constexpr Kr4RecordLayout kValueListLayout = {&LIBID_WeftlineLib,
                                              1,
                                              0,
                                              &GUID_X_ENUM_PARAMETER_VALUE_LIST,
                                              u"X_ENUM_PARAMETER_VALUE_LIST",
                                              sizeof(X_ENUM_PARAMETER_VALUE_LIST),
                                              kValueListFields,
                                              std::size(kValueListFields)};

}  // namespace

HRESULT RegisterWeftlineRecords() { return Kr4RegisterRecordLayout(kValueListLayout); }
