// The configuration store: an XML document loaded from and saved to a file.
// The store has one root element; its entries stay valid while they are held,
// and an entry whose element goes away (removed, or another file loaded) only
// answers E_FAIL.
#pragma once

#include <memory>
#include <string>

#include "com/object.h"
#include "framework/host_interfaces.h"
#include "host/xml/xml_document.h"

class CXmlStorage : public Kr4ComObjectRoot, public IXmlStorage {
 public:
  KR4_BEGIN_INTERFACE_MAP(CXmlStorage)
  KR4_INTERFACE_ENTRY(IXmlStorage)
  KR4_END_INTERFACE_MAP()

  // A new empty store with one reference, or null when out of memory.
  static CXmlStorage* Create();
  // The reason the last Load or Save failed: one line naming the file.
  std::string ErrorText();

  // Load leaves the present document as it was when the file cannot be read.
  STDMETHODIMP Load(BSTR pLocation) override;
  STDMETHODIMP Save(BSTR pLocation) override;
  STDMETHODIMP get_Root(IXmlEntry** pEntry) override;
  STDMETHODIMP get_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) override;
  STDMETHODIMP get_NextEntry(BSTR pEntryName, IXmlEntry** pEntry) override;
  STDMETHODIMP create_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) override;

 private:
  HRESULT Hand(pugi::xml_node node, IXmlEntry** out);

  std::shared_ptr<CXmlDocument> document_ = std::make_shared<CXmlDocument>();
  std::string error_;
};
