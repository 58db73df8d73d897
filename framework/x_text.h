// A text parameter: the text of the list entry whose value is the parameter's
// value (components give it one entry). Its text is always loaded and saved.
#pragma once

#include "framework/x_enum.h"

class X_TEXT : public X_ENUM {
 public:
  X_TEXT(void* owner, const OLECHAR* name, const OLECHAR* units, LONG value, LONG defaultValue,
         std::initializer_list<XEnumEntry> entries)
      : X_ENUM(owner, name, units, X_TYPE_TEXT, value, defaultValue, entries) {}
  X_TEXT(const X_TEXT& other) = default;
  X_TEXT& operator=(const X_TEXT& other) { return *this = other.m_Param; }
  X_TEXT& operator=(const X_ENUM_PARAMETER& record) {
    Assign(record);
    return *this;
  }

  // Replaces the current entry's text with a copy; the caller keeps its string.
  LONG STDMETHODCALLTYPE put_Text(BSTR text) override;
};
