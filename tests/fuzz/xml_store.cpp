// The configuration store's load: any file is refused with a reason or gives
// a root whose entries and attributes read without fault.
#include "framework/scoped_bstr.h"
#include "tests/fuzz/fuzz_xml.h"

FuzzSeeds MakeFuzzSeeds() { return XmlSeeds(); }

namespace {

void ReadAttributes(IXmlEntry* entry) {
  for (const OLECHAR* name : {u"Name", u"Current", u"Output"}) {
    CScopedBstr attribute(name), text;
    entry->get_AttributeBSTR(attribute, &text);
    LONG number = 0;
    entry->get_AttributeLONG(attribute, &number);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Kr4ComPtr<IXmlStorage> storage = LoadFuzzXml(data, size);
  if (!storage) return 0;
  Kr4ComPtr<IXmlEntry> root;
  FuzzCheck(storage->get_Root(&root) == S_OK, "a loaded store has a root");
  ReadAttributes(root.Get());
  const CScopedBstr component(u"Component"), property(u"Property");
  Kr4ComPtr<IXmlEntry> child, inner, next;
  if (root->get_ChildEntry(component, &child) != S_OK) return 0;
  ReadAttributes(child.Get());
  if (child->get_ChildEntry(property, &inner) == S_OK) ReadAttributes(inner.Get());
  if (child->get_NextEntry(component, &next) == S_OK) ReadAttributes(next.Get());
  return 0;
}
