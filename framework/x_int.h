// An integer parameter with a range and display hints (step, scale, decimals:
// stored, never computed with).
#pragma once

#include "framework/x_parameter_common.h"

// The range is information for whoever reads it and does not limit the value: with Min 0 and Max
// 10, assigning 50 stores 50.
class X_INT : public XParameterCommon<IxParameterInt, X_INT_PARAMETER> {
 public:
  X_INT();  // "NoneInt", 0, the whole LONG range
  // The default hints are neutral: step 1, scale 1/1, no decimals.
  X_INT(void* owner, const OLECHAR* name, const OLECHAR* units, LONG value, LONG defaultValue,
        LONG min, LONG max, LONG quant = 1, LONG multiplier = 1, LONG divider = 1,
        LONG decimal = 0);
  // The base class's copy constructor gives the new object its own record strings and a count that
  // starts again at 1.
  X_INT(const X_INT& other) = default;
  // Spelled out because a memberwise assignment would share the string pointers, and both objects
  // would then free the same strings.
  X_INT& operator=(const X_INT& other) { return *this = other.m_Param; }
  X_INT& operator=(const X_INT_PARAMETER& record);

  // Writes the field directly, without the virtual put_Value.
  X_INT& operator=(LONG value) {
    m_Param.Value = value;
    return *this;
  }
  operator LONG() const { return m_Param.Value; }
  bool operator==(LONG value) const { return m_Param.Value == value; }

  // The previous count; the count does not decide the object's life.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(m_lRef++); }

  STDMETHODIMP get_xMin(LONG* pVal) override { return Hand(pVal, m_Param.Min); }
  // The setters touch just their own field: lowering Max below the value or below Min adjusts
  // neither of these.
  STDMETHODIMP put_xMin(LONG newVal) override { return Store(&m_Param.Min, newVal); }
  STDMETHODIMP get_xMax(LONG* pVal) override { return Hand(pVal, m_Param.Max); }
  STDMETHODIMP put_xMax(LONG newVal) override { return Store(&m_Param.Max, newVal); }
  STDMETHODIMP get_xQuant(LONG* pVal) override { return Hand(pVal, m_Param.Quant); }
  STDMETHODIMP put_xQuant(LONG newVal) override { return Store(&m_Param.Quant, newVal); }
  STDMETHODIMP get_xMultiplier(LONG* pVal) override { return Hand(pVal, m_Param.Multiplier); }
  STDMETHODIMP put_xMultiplier(LONG newVal) override { return Store(&m_Param.Multiplier, newVal); }
  STDMETHODIMP get_xDivider(LONG* pVal) override { return Hand(pVal, m_Param.Divider); }
  STDMETHODIMP put_xDivider(LONG newVal) override { return Store(&m_Param.Divider, newVal); }
  STDMETHODIMP get_xDecimal(LONG* pVal) override { return Hand(pVal, m_Param.Decimal); }
  STDMETHODIMP put_xDecimal(LONG newVal) override { return Store(&m_Param.Decimal, newVal); }

 protected:
  // Names just the class's own interface, since QueryInterface accepts the common ones before
  // asking.
  bool AnswersInterface(REFIID iid) override { return iid == IID_IxParameterInt; }
  void LoadOwnAttributes(IXmlEntry* property) override;
  void SaveOwnAttributes(IXmlEntry* property) override;
};
