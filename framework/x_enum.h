// An enumerated parameter: a value out of a list of {value, text} entries. The
// default list is everything the component offers, the current list what it
// offers now, in its own order. Text and value cursors walk the current list.
#pragma once

#include <initializer_list>

#include "framework/x_parameter_common.h"

struct XEnumEntry {
  LONG value;
  const OLECHAR* text;
};

// Implements IxParameterText, whose table is IxParameterEnum's; only text
// parameters answer for it.
class X_ENUM : public XParameterCommon<IxParameterText, X_ENUM_PARAMETER> {
 public:
  X_ENUM();  // "NoneEnum", empty lists
  // The value is not checked against the list.
  X_ENUM(void* owner, const OLECHAR* name, const OLECHAR* units, LONG value, LONG defaultValue,
         std::initializer_list<XEnumEntry> entries)
      : X_ENUM(owner, name, units, X_TYPE_ENUM, value, defaultValue, entries) {}
  X_ENUM(const X_ENUM& other) = default;
  ~X_ENUM();
  X_ENUM& operator=(const X_ENUM& other) { return *this = other.m_Param; }
  X_ENUM& operator=(const X_ENUM_PARAMETER& record) {
    Assign(record);
    return *this;
  }

  // Only a value of the current list is taken.
  X_ENUM& operator=(LONG value) {
    put_Value(value);
    return *this;
  }
  operator LONG() const { return m_Param.Value; }
  bool operator==(LONG value) const { return m_Param.Value == value; }

  LONG STDMETHODCALLTYPE put_Value(LONG value) override;
  LONG STDMETHODCALLTYPE get_Text(BSTR* text) override;
  LONG STDMETHODCALLTYPE put_Text(BSTR text) override;

  STDMETHODIMP get_xText(BSTR* pVal) override;
  STDMETHODIMP put_xText(BSTR newVal) override;
  STDMETHODIMP get_xListSize(LONG* pVal) override { return Hand(pVal, m_Param.cbListSize); }
  STDMETHODIMP put_xListSize(LONG newVal) override;
  STDMETHODIMP get_xFirstText(BSTR* pVal) override;
  STDMETHODIMP put_xFirstText(BSTR newVal) override;
  STDMETHODIMP get_xNextText(BSTR* pVal) override;
  STDMETHODIMP put_xNextText(BSTR newVal) override;
  STDMETHODIMP get_xFirstValue(LONG* pVal) override;
  STDMETHODIMP put_xFirstValue(LONG newVal) override;
  STDMETHODIMP get_xNextValue(LONG* pVal) override;
  STDMETHODIMP put_xNextValue(LONG newVal) override;

 protected:
  X_ENUM(void* owner, const OLECHAR* name, const OLECHAR* units, LONG type, LONG value,
         LONG defaultValue, std::initializer_list<XEnumEntry> entries);

  bool AnswersInterface(REFIID iid) override;
  void LoadOwnAttributes(IXmlEntry* property) override;
  void SaveOwnAttributes(IXmlEntry* property) override;

  X_ENUM_PARAMETER_VALUE_LIST* Entries() const;
  // The current entry at a cursor, which then moves on; null at the end.
  X_ENUM_PARAMETER_VALUE_LIST* AtCursor(LONG& cursor);
  X_ENUM_PARAMETER_VALUE_LIST* DefaultAt(LONG position);
  void SetLists(SAFEARRAY* defaults);  // the current list becomes a copy

  LONG m_lTextCursor = 0;
  LONG m_lValueCursor = 0;
};
