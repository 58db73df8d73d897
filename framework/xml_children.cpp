/*
 * Finds a child entry by element and name, or creates and names one on a miss. A null name counts
 * as empty in both, so a later search asks for the name written.
 */
#include "framework/xml_children.h"

#include "framework/scoped_bstr.h"

IXmlEntry* FindNamedChild(IXmlEntry* parent, const OLECHAR* element, const OLECHAR* name) {
  if (!parent) return nullptr;
  CScopedBstr elementName(element), nameValue(name ? name : u"");
  IXmlEntry* found = nullptr;
  if (FAILED(parent->get_ChildEntryByName(elementName, nameValue, &found))) return nullptr;
  return found;
}

IXmlEntry* FindOrCreateNamedChild(IXmlEntry* parent, const OLECHAR* element, const OLECHAR* name) {
  if (IXmlEntry* found = FindNamedChild(parent, element, name)) return found;
  if (!parent) return nullptr;
  CScopedBstr elementName(element), attribute(u"Name"), nameValue(name ? name : u"");
  IXmlEntry* created = nullptr;
  if (FAILED(parent->create_ChildEntry(elementName, &created)) || !created) return nullptr;
  if (FAILED(created->put_AttributeBSTR(attribute, nameValue))) {
    // Drops the new entry's reference, since the caller gets only null.
    created->Release();
    return nullptr;
  }
  return created;
}
