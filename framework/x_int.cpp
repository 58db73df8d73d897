/*
 * Constructs integer parameters, assigns records to them and moves their range to and from the
 * configuration. The base class's Load and Save handle the value, default and access flags, then
 * call the two attribute methods here; step, scale and decimals are not written.
 */
#include "framework/x_int.h"

#include <climits>

X_INT::X_INT() : X_INT(nullptr, u"NoneInt", nullptr, 0, 0, INT_MIN, INT_MAX) {}

X_INT::X_INT(void* owner, const OLECHAR* name, const OLECHAR* units, LONG value, LONG defaultValue,
             LONG min, LONG max, LONG quant, LONG multiplier, LONG divider, LONG decimal)
    : XParameterCommon(owner, name, units, X_TYPE_INT, value, defaultValue) {
  // The range is recorded, not applied: neither value nor defaultValue is checked against it.
  m_Param.Min = min;
  m_Param.Max = max;
  m_Param.Quant = quant;
  m_Param.Multiplier = multiplier;
  m_Param.Divider = divider;
  m_Param.Decimal = decimal;
}

X_INT& X_INT::operator=(const X_INT_PARAMETER& record) {
  Assign(record);
  return *this;
}

void X_INT::LoadOwnAttributes(IXmlEntry* property) {
  ReadLongAttribute(property, u"Min", &m_Param.Min);
  ReadLongAttribute(property, u"Max", &m_Param.Max);
}

void X_INT::SaveOwnAttributes(IXmlEntry* property) {
  WriteLongAttribute(property, u"Min", m_Param.Min);
  WriteLongAttribute(property, u"Max", m_Param.Max);
}
