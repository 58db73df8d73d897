/*
 * Sets the matching entry's text, null as empty; without a match changes nothing.
 */
#include "framework/x_text.h"

#include "framework/value_list.h"

LONG X_TEXT::put_Text(BSTR text) {
  const LONG position = FindListValue(m_Param.list, m_Param.Value);
  if (position >= 0) SysReAllocString(&Entries()[position].Text, text ? text : u"");
  return position;
}
