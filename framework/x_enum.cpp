/*
 * Keeps the two lists of an enumerated parameter and looks values and texts up in the current one.
 * SetLists installs a new default list with a copy of it as the current list, while loading from
 * the configuration replaces the current list alone. The xFirst and xNext methods read or edit one
 * entry per call through a cursor that xFirst rewinds, and their edits also go to the default list
 * at the same position.
 */
#include "framework/x_enum.h"

#include "framework/debug_message.h"
#include "framework/value_list.h"

X_ENUM::X_ENUM() : X_ENUM(nullptr, u"NoneEnum", nullptr, X_TYPE_ENUM, 0, 0, {}) {}

X_ENUM::X_ENUM(void* owner, const OLECHAR* name, const OLECHAR* units, LONG type, LONG value,
               LONG defaultValue, std::initializer_list<XEnumEntry> entries)
    : XParameterCommon(owner, name, units, type, value, defaultValue) {
  // Null when there are no entries; the filling is then skipped and both lists end up null with
  // size 0.
  SAFEARRAY* defaults = NewValueList(static_cast<LONG>(entries.size()));
  if (X_ENUM_PARAMETER_VALUE_LIST* filled = ValueListEntries(defaults)) {
    for (const XEnumEntry& entry : entries) {
      filled->Value = entry.value;
      filled->Text = SysAllocString(entry.text ? entry.text : u"");
      ++filled;
    }
  }
  SetLists(defaults);
}

// Runs before the base destructor clears the record, so the name is still there to be tested. A
// parameter built with a null name gives the message too.
X_ENUM::~X_ENUM() {
  if (!m_Param.ParameterName) DebugMessage("*** ERROR: Damaged SysString\n");
}

X_ENUM_PARAMETER_VALUE_LIST* X_ENUM::Entries() const { return ValueListEntries(m_Param.list); }

// Takes ownership of defaults, so the caller must not destroy it. The old lists are freed first;
// defaults must therefore not be one of them. The sizes are read from the arrays themselves, so a
// failed copy leaves a current size of 0.
void X_ENUM::SetLists(SAFEARRAY* defaults) {
  DestroyValueList(m_Param.DefaultList);
  DestroyValueList(m_Param.list);
  m_Param.DefaultList = defaults;
  m_Param.cbDefaultListSize = ValueListSize(defaults);
  m_Param.list = CopyValueList(defaults);
  m_Param.cbListSize = ValueListSize(m_Param.list);
}

bool X_ENUM::AnswersInterface(REFIID iid) {
  return iid == IID_IxParameterEnum || (iid == IID_IxParameterText && m_Param.Type == X_TYPE_TEXT);
}

LONG X_ENUM::put_Value(LONG value) {
  // A value outside the current list changes nothing, and the result is the value in force: with
  // values 1 and 3 and a current value of 1, put_Value(2) returns 1.
  if (FindListValue(m_Param.list, value) >= 0) m_Param.Value = value;
  return m_Param.Value;
}

LONG X_ENUM::get_Text(BSTR* text) {
  const LONG position = FindListValue(m_Param.list, m_Param.Value);
  // The caller frees the string. A value missing from the list gives the text None and position
  // -1, so get_xText fails yet still fills its out parameter.
  if (text) *text = SysAllocString(position < 0 ? u"None" : Entries()[position].Text);
  return position;
}

// The caller's string stays the caller's: an [in] BSTR is never freed here.
LONG X_ENUM::put_Text(BSTR text) {
  // The result is a position, not a value. Among entries with equal text the first wins, and an
  // unknown text leaves the value alone.
  const LONG position = FindListText(m_Param.list, text);
  if (position >= 0) m_Param.Value = Entries()[position].Value;
  return position;
}

// Every entry found reports success, not only the first of the list.
STDMETHODIMP X_ENUM::get_xText(BSTR* pVal) {
  if (!pVal) return E_FAIL;
  return get_Text(pVal) >= 0 ? S_OK : E_FAIL;
}

STDMETHODIMP X_ENUM::put_xText(BSTR newVal) { return put_Text(newVal) >= 0 ? S_OK : E_FAIL; }

STDMETHODIMP X_ENUM::put_xListSize(LONG newVal) {
  if (newVal < 0) return E_INVALIDARG;
  // Compared with the default list, so asking for its present size keeps both lists as they are,
  // even if the current one has another length.
  if (newVal == m_Param.cbDefaultListSize) return S_OK;
  SAFEARRAY* defaults = NewValueList(newVal);
  X_ENUM_PARAMETER_VALUE_LIST* entries = ValueListEntries(defaults);
  // Old entries are not carried over: a size of 3 gives values 0, 1 and 2, each with the text
  // None. For size 0 there is no array and the loop does not run.
  for (LONG i = 0; entries && i < newVal; ++i) entries[i] = {i, SysAllocString(u"None")};
  SetLists(defaults);
  return S_OK;
}

X_ENUM_PARAMETER_VALUE_LIST* X_ENUM::AtCursor(LONG& cursor) {
  // The cursor moves only when an entry is returned. At the end it stays put and further calls
  // keep giving null, as they do when the list has become shorter than the cursor.
  return cursor < m_Param.cbListSize ? &Entries()[cursor++] : nullptr;
}

// The default list follows the current list at the same position where it has one.
X_ENUM_PARAMETER_VALUE_LIST* X_ENUM::DefaultAt(LONG position) {
  return position < m_Param.cbDefaultListSize ? &ValueListEntries(m_Param.DefaultList)[position]
                                              : nullptr;
}

STDMETHODIMP X_ENUM::get_xFirstText(BSTR* pVal) {
  m_lTextCursor = 0;
  return get_xNextText(pVal);
}

STDMETHODIMP X_ENUM::get_xNextText(BSTR* pVal) {
  if (!pVal) return E_FAIL;
  const X_ENUM_PARAMETER_VALUE_LIST* entry = AtCursor(m_lTextCursor);
  *pVal = SysAllocString(entry ? entry->Text : u"");
  return entry ? S_OK : E_FAIL;
}

STDMETHODIMP X_ENUM::put_xFirstText(BSTR newVal) {
  // Reading and writing texts share this cursor, so get_xNextText after put_xFirstText returns the
  // second entry's text. The value cursor is separate.
  m_lTextCursor = 0;
  return put_xNextText(newVal);
}

STDMETHODIMP X_ENUM::put_xNextText(BSTR newVal) {
  // Saved first because AtCursor moves the cursor on, and the default list needs the position of
  // the entry being edited.
  const LONG position = m_lTextCursor;
  // A null string is refused before AtCursor is called, so it does not use up an entry.
  X_ENUM_PARAMETER_VALUE_LIST* entry = newVal ? AtCursor(m_lTextCursor) : nullptr;
  if (!entry) return E_FAIL;
  SysReAllocString(&entry->Text, newVal);
  if (X_ENUM_PARAMETER_VALUE_LIST* fallback = DefaultAt(position))
    SysReAllocString(&fallback->Text, newVal);
  return S_OK;
}

STDMETHODIMP X_ENUM::get_xFirstValue(LONG* pVal) {
  m_lValueCursor = 0;
  return get_xNextValue(pVal);
}

STDMETHODIMP X_ENUM::get_xNextValue(LONG* pVal) {
  if (!pVal) return E_FAIL;
  // At the end 0 is handed out, which may also be a real value; the result code tells the two
  // apart.
  const X_ENUM_PARAMETER_VALUE_LIST* entry = AtCursor(m_lValueCursor);
  *pVal = entry ? entry->Value : 0;
  return entry ? S_OK : E_FAIL;
}

STDMETHODIMP X_ENUM::put_xFirstValue(LONG newVal) {
  m_lValueCursor = 0;
  return put_xNextValue(newVal);
}

STDMETHODIMP X_ENUM::put_xNextValue(LONG newVal) {
  const LONG position = m_lValueCursor;
  X_ENUM_PARAMETER_VALUE_LIST* entry = AtCursor(m_lValueCursor);
  if (!entry) return E_FAIL;
  entry->Value = newVal;
  if (X_ENUM_PARAMETER_VALUE_LIST* fallback = DefaultAt(position)) fallback->Value = newVal;
  return S_OK;
}

void X_ENUM::LoadOwnAttributes(IXmlEntry* property) {
  // The default list serves as input and stays in place; the loaded list belongs to this object
  // from here on.
  SAFEARRAY* loaded = LoadValueList(property, m_Param.DefaultList, m_Param.Type == X_TYPE_TEXT);
  DestroyValueList(m_Param.list);
  m_Param.list = loaded;
  m_Param.cbListSize = ValueListSize(loaded);
}

void X_ENUM::SaveOwnAttributes(IXmlEntry* property) {
  if (m_Param.Type == X_TYPE_TEXT) SaveFirstValue(property, m_Param.list);
  else SaveValueList(property, m_Param.list);
}
