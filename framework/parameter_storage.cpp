/*
 * Moves value lists and LONG attributes between parameters and XML, where a section holds named
 * Property elements and each list entry is a Value child with Index and Text. Loading falls back
 * to a copy of the defaults when no Value is found. The child and sibling helpers return plain
 * pointers, which the callers hand to Attach.
 */
#include "framework/parameter_storage.h"

#include <vector>

#include "com/ptr.h"
#include "framework/scoped_bstr.h"
#include "framework/value_list.h"
#include "framework/xml_children.h"

namespace {

// Null means either a failed call or no such child; the callers treat both as absent.
IXmlEntry* FirstChild(IXmlEntry* parent, const OLECHAR* name) {
  CScopedBstr element(name);
  IXmlEntry* found = nullptr;
  if (FAILED(parent->get_ChildEntry(element, &found))) return nullptr;
  return found;
}

IXmlEntry* NextSibling(IXmlEntry* entry, const OLECHAR* name) {
  CScopedBstr element(name);
  IXmlEntry* found = nullptr;
  if (FAILED(entry->get_NextEntry(element, &found))) return nullptr;
  return found;
}

IXmlEntry* NewChild(IXmlEntry* parent, const OLECHAR* name) {
  CScopedBstr element(name);
  IXmlEntry* created = nullptr;
  if (FAILED(parent->create_ChildEntry(element, &created))) return nullptr;
  return created;
}

void WriteEntry(IXmlEntry* value, const X_ENUM_PARAMETER_VALUE_LIST& entry) {
  WriteLongAttribute(value, u"Index", entry.Value);
  CScopedBstr attribute(u"Text");
  value->put_AttributeBSTR(attribute, entry.Text);
}

}  // namespace

IXmlEntry* FindProperty(IXmlEntry* section, BSTR name) {
  return FindNamedChild(section, u"Property", name);
}

IXmlEntry* FindOrCreateProperty(IXmlEntry* section, BSTR name) {
  return FindOrCreateNamedChild(section, u"Property", name);
}

// The result is ignored, so field should hold a usable default before the call.
void ReadLongAttribute(IXmlEntry* entry, const OLECHAR* attribute, LONG* field) {
  CScopedBstr name(attribute);
  entry->get_AttributeLONG(name, field);
}

void WriteLongAttribute(IXmlEntry* entry, const OLECHAR* attribute, LONG value) {
  CScopedBstr name(attribute);
  entry->put_AttributeLONG(name, value);
}

// With defaults 0, 1, 2 and stored indices 1 and 7, everyIndex false keeps only 1 and true keeps
// both. If every stored entry is dropped, the result is a list of no entries, not the defaults.
SAFEARRAY* LoadValueList(IXmlEntry* property, SAFEARRAY* defaults, bool everyIndex) {
  std::vector<X_ENUM_PARAMETER_VALUE_LIST> taken;
  Kr4ComPtr<IXmlEntry> value;
  value.Attach(FirstChild(property, u"Value"));
  if (!value) return CopyValueList(defaults);
  CScopedBstr textName(u"Text");
  for (; value; value.Attach(NextSibling(value.Get(), u"Value"))) {
    X_ENUM_PARAMETER_VALUE_LIST entry = {0, nullptr};
    ReadLongAttribute(value.Get(), u"Index", &entry.Value);
    // Tested before the text is read, so a skipped entry leaves no string to free.
    if (!everyIndex && FindListValue(defaults, entry.Value) < 0) continue;
    value->get_AttributeBSTR(textName, &entry.Text);
    taken.push_back(entry);
  }
  SAFEARRAY* list = NewValueList(static_cast<LONG>(taken.size()));
  X_ENUM_PARAMETER_VALUE_LIST* entries = ValueListEntries(list);
  for (size_t i = 0; i < taken.size(); ++i) {
    // The array takes over the strings; without an array nothing else owns them, so they are freed
    // here.
    if (entries) entries[i] = taken[i];
    else SysFreeString(taken[i].Text);
  }
  return list;
}

void SaveValueList(IXmlEntry* property, SAFEARRAY* list) {
  Kr4ComPtr<IXmlEntry> existing;
  existing.Attach(FirstChild(property, u"Value"));
  if (existing) return;  // a list saved once stays as it was saved
  const X_ENUM_PARAMETER_VALUE_LIST* entries = ValueListEntries(list);
  for (LONG i = 0, n = ValueListSize(list); i < n; ++i) {
    Kr4ComPtr<IXmlEntry> value;
    value.Attach(NewChild(property, u"Value"));
    if (!value) return;
    WriteEntry(value.Get(), entries[i]);
  }
}

void SaveFirstValue(IXmlEntry* property, SAFEARRAY* list) {
  // Protects the [0] below; an empty list leaves the XML untouched.
  if (ValueListSize(list) == 0) return;
  Kr4ComPtr<IXmlEntry> value;
  value.Attach(FirstChild(property, u"Value"));
  // An existing first Value is reused and overwritten, whereas SaveValueList leaves it alone.
  if (!value) value.Attach(NewChild(property, u"Value"));
  if (value) WriteEntry(value.Get(), ValueListEntries(list)[0]);
}
