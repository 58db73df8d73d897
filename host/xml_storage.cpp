/*
 * Implements the store on top of the file functions and the entries. The document, its mutex and
 * the list of live entries sit in a state object shared with each entry, so a change made through
 * an entry is what Save writes. Nodes leave the store through Hand, which wraps them in entries
 * that hold a reference to the store.
 */
#include "host/xml_storage.h"

#include <new>

#include "host/xml/xml_entry.h"
#include "host/xml/xml_file.h"

CXmlStorage* CXmlStorage::Create() {
  auto* storage = new (std::nothrow) Kr4ComObject<CXmlStorage>();
  if (storage) storage->AddRef();
  return storage;
}

std::string CXmlStorage::ErrorText() {
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  return error_;
}

STDMETHODIMP CXmlStorage::Load(BSTR pLocation) {
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  // Parsing into a local document keeps the present one and its entries intact when loading fails.
  pugi::xml_document loaded;
  if (!LoadXmlFile(XmlText(pLocation), &loaded, &error_)) return E_FAIL;
  // Entries point at nodes of the old document, so they must be cut loose before the assignment
  // frees those nodes.
  document_->DetachAll();
  document_->document = std::move(loaded);
  error_.clear();
  return S_OK;
}

STDMETHODIMP CXmlStorage::Save(BSTR pLocation) {
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  if (!SaveXmlFile(XmlText(pLocation), document_->document, &error_)) return E_FAIL;
  error_.clear();
  return S_OK;
}

HRESULT CXmlStorage::Hand(pugi::xml_node node, IXmlEntry** out) {
  if (!node) return S_FALSE;
  *out = CXmlEntry::Make(this, document_, node);
  return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CXmlStorage::get_Root(IXmlEntry** pEntry) {
  if (!pEntry) return E_POINTER;
  *pEntry = nullptr;
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  // A new store that has loaded nothing has no root yet, so this answers S_FALSE.
  return Hand(document_->document.document_element(), pEntry);
}

STDMETHODIMP CXmlStorage::get_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) {
  if (!pEntry) return E_POINTER;
  *pEntry = nullptr;
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  // At this level the only element is the root, so the call succeeds just when the name is the
  // root's.
  return Hand(document_->document.child(XmlText(pEntryName).c_str()), pEntry);
}

// The document has a single root element: it has no next one.
STDMETHODIMP CXmlStorage::get_NextEntry(BSTR, IXmlEntry** pEntry) {
  if (!pEntry) return E_POINTER;
  *pEntry = nullptr;
  return S_FALSE;
}

STDMETHODIMP CXmlStorage::create_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) {
  if (!pEntry) return E_POINTER;
  *pEntry = nullptr;
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  const std::string element = XmlText(pEntryName);
  if (!IsXmlName(element)) return E_INVALIDARG;
  // An existing root of whatever name blocks a second one.
  if (document_->document.document_element()) return E_FAIL;
  return Hand(document_->document.append_child(element.c_str()), pEntry);
}
