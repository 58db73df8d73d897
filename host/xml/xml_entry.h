// One element of a configuration store. Children are found by element name, by
// element name and "Name" attribute, or as the next sibling of a name; document
// order is kept. A missing attribute answers S_FALSE and leaves the output as it
// was; LONG attributes are written in decimal.
#pragma once

#include <memory>

#include "com/object.h"
#include "com/ptr.h"
#include "framework/host_interfaces.h"
#include "host/xml/xml_document.h"

class CXmlEntry : public Kr4ComObjectRoot, public IXmlEntry {
 public:
  KR4_BEGIN_INTERFACE_MAP(CXmlEntry)
  KR4_INTERFACE_ENTRY(IXmlEntry)
  KR4_END_INTERFACE_MAP()

  // A new entry with one reference, or null when out of memory.
  static IXmlEntry* Make(IXmlStorage* storage, const std::shared_ptr<CXmlDocument>& document,
                         pugi::xml_node node);
  void FinalRelease();
  void Detach() { node_ = pugi::xml_node(); }
  pugi::xml_node Node() const { return node_; }

  STDMETHODIMP get_Storage(IXmlStorage** pStorage) override;
  STDMETHODIMP get_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) override;
  STDMETHODIMP get_NextEntry(BSTR pEntryName, IXmlEntry** pEntry) override;
  STDMETHODIMP get_ChildEntryByName(BSTR pEntryName, BSTR pNameAttribute,
                                    IXmlEntry** pEntry) override;
  STDMETHODIMP get_NextEntryByName(BSTR pEntryName, BSTR pNameAttribute,
                                   IXmlEntry** pEntry) override;
  STDMETHODIMP create_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) override;
  STDMETHODIMP get_AttributeBSTR(BSTR pAttributeName, BSTR* ppValue) override;
  STDMETHODIMP put_AttributeBSTR(BSTR pAttributeName, BSTR pValue) override;
  STDMETHODIMP get_AttributeLONG(BSTR pAttributeName, LONG* ppValue) override;
  STDMETHODIMP put_AttributeLONG(BSTR pAttributeName, LONG pValue) override;
  STDMETHODIMP remove_ChildEntry(IXmlEntry* pEntry) override;
  STDMETHODIMP clone_Entry(IXmlEntry** pEntry) override;

 private:
  HRESULT Hand(pugi::xml_node node, IXmlEntry** out);
  pugi::xml_attribute Attribute(BSTR name) const;

  Kr4ComPtr<IXmlStorage> storage_;
  std::shared_ptr<CXmlDocument> document_;
  pugi::xml_node node_;
};
