// A boolean parameter: value 0 or 1, no units.
#pragma once

#include "framework/x_parameter_common.h"

class X_BOOL : public XParameterCommon<IxParameterBool, X_BOOL_PARAMETER> {
 public:
  X_BOOL(void* owner, const OLECHAR* name, LONG value, LONG defaultValue)
      : XParameterCommon(owner, name, nullptr, X_TYPE_BOOL, value, defaultValue) {}
  X_BOOL(const X_BOOL& other) = default;
  // Takes the record route, so the class's type is kept and the units are dropped here too.
  X_BOOL& operator=(const X_BOOL& other) { return *this = other.m_Param; }
  // Copies the record without its units: a boolean has none.
  X_BOOL& operator=(const X_BOOL_PARAMETER& record) {
    Assign(record);
    // Assign has just filled in this object's own copy of the units, which must be freed before
    // the pointer is cleared.
    SysFreeString(m_Param.ParameterUnits);
    m_Param.ParameterUnits = nullptr;
    return *this;
  }

  // Stores the number as given: 5 stays 5 and is not turned into 1.
  X_BOOL& operator=(LONG value) {
    m_Param.Value = value;
    return *this;
  }
  operator LONG() const { return m_Param.Value; }
  bool operator==(LONG value) const { return m_Param.Value == value; }

 protected:
  bool AnswersInterface(REFIID iid) override { return iid == IID_IxParameterBool; }
};
