/*
 * Wraps the calls on configuration entries so that callers pass plain string names and get a
 * simple answer. Only S_OK counts as found: S_FALSE and errors alike become false or null.
 */
#include "host/kr4host/xml_walk.h"

#include "framework/scoped_bstr.h"
#include "win32/strings.h"

bool ReadText(IXmlEntry* entry, const OLECHAR* attribute, std::string* text) {
  CScopedBstr name(attribute), value;
  // When the attribute isn't found, *text keeps its old content; a null value that is found gives
  // an empty text.
  if (entry->get_AttributeBSTR(name, &value) != S_OK) return false;
  *text = Kr4Utf16ToUtf8(value ? static_cast<const OLECHAR*>(value) : u"");
  return true;
}

bool ReadNumber(IXmlEntry* entry, const OLECHAR* attribute, LONG* value) {
  CScopedBstr name(attribute);
  return entry->get_AttributeLONG(name, value) == S_OK;
}

IXmlEntry* FirstChild(IXmlEntry* parent, const OLECHAR* element) {
  CScopedBstr name(element);
  IXmlEntry* child = nullptr;
  return parent->get_ChildEntry(name, &child) == S_OK ? child : nullptr;
}

IXmlEntry* NextSibling(IXmlEntry* entry, const OLECHAR* element) {
  CScopedBstr name(element);
  IXmlEntry* next = nullptr;
  return entry->get_NextEntry(name, &next) == S_OK ? next : nullptr;
}
