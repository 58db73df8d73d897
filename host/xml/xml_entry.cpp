/*
 * Gives COM callers access to single elements of the shared document. An entry holds a reference
 * to its store, a share of the document state and a pugixml node; Make also lists it in the
 * document's set of live entries, and FinalRelease takes it out again. Lookups, creation and
 * cloning find or make a node and pass it to Hand, which wraps it in a new entry. Node access
 * happens under the document's mutex, and an entry whose node was cleared by Detach answers
 * E_FAIL.
 */
#include "host/xml/xml_entry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

#include "win32/strings.h"

namespace {

// A whole decimal number in LONG range.
bool ParseLong(const char* text, LONG* value) {
  // strtoll reports overflow through errno and never resets it, so an older ERANGE would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  // "x1" stops at its first character and "12a" leaves an 'a' behind, so both fail; 2147483648
  // parses but lies above INT_MAX.
  if (end == text || *end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
    return false;
  *value = static_cast<LONG>(parsed);
  return true;
}

}  // namespace

IXmlEntry* CXmlEntry::Make(IXmlStorage* storage, const std::shared_ptr<CXmlDocument>& document,
                           pugi::xml_node node) {
  auto* entry = new (std::nothrow) Kr4ComObject<CXmlEntry>();
  if (!entry) return nullptr;
  entry->storage_ = storage;
  entry->document_ = document;
  entry->node_ = node;
  // The set holds plain pointers without references, so listing an entry does not keep it alive.
  // Callers hold the mutex.
  document->entries.insert(entry);
  entry->AddRef();
  return entry;
}

// The pointer must leave the set before the object is gone, or a later Detach would call into
// freed memory.
void CXmlEntry::FinalRelease() {
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  document_->entries.erase(this);
}

// An empty node means not found and leaves *out alone; the callers have already set it to null.
HRESULT CXmlEntry::Hand(pugi::xml_node node, IXmlEntry** out) {
  if (!node) return S_FALSE;
  *out = Make(storage_.Get(), document_, node);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// An empty node yields an empty attribute, so the getters can ask first and tell the two cases
// apart afterwards.
pugi::xml_attribute CXmlEntry::Attribute(BSTR name) const {
  return node_.attribute(XmlText(name).c_str());
}

STDMETHODIMP CXmlEntry::get_Storage(IXmlStorage** pStorage) {
  if (!pStorage) return E_POINTER;
  *pStorage = storage_.Get();
  if (*pStorage) (*pStorage)->AddRef();
  return *pStorage ? S_OK : S_FALSE;
}

// A macro, because the lock has to live in the calling method's own scope until that method
// returns. The output is set to null first, so it is null on later failures too.
#define KR4_XML_ENTRY_OUT(out)                                  \
  if (!(out)) return E_POINTER;                                 \
  *(out) = nullptr;                                             \
  std::lock_guard<std::recursive_mutex> lock(document_->mutex); \
  if (!node_) return E_FAIL;

STDMETHODIMP CXmlEntry::get_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) {
  KR4_XML_ENTRY_OUT(pEntry)
  return Hand(node_.child(XmlText(pEntryName).c_str()), pEntry);
}

STDMETHODIMP CXmlEntry::get_NextEntry(BSTR pEntryName, IXmlEntry** pEntry) {
  KR4_XML_ENTRY_OUT(pEntry)
  return Hand(node_.next_sibling(XmlText(pEntryName).c_str()), pEntry);
}

STDMETHODIMP CXmlEntry::get_ChildEntryByName(BSTR pEntryName, BSTR pNameAttribute,
                                             IXmlEntry** pEntry) {
  KR4_XML_ENTRY_OUT(pEntry)
  return Hand(node_.find_child_by_attribute(XmlText(pEntryName).c_str(), "Name",
                                            XmlText(pNameAttribute).c_str()),
              pEntry);
}

STDMETHODIMP CXmlEntry::get_NextEntryByName(BSTR pEntryName, BSTR pNameAttribute,
                                            IXmlEntry** pEntry) {
  KR4_XML_ENTRY_OUT(pEntry)
  const std::string element = XmlText(pEntryName), name = XmlText(pNameAttribute);
  // An element without a Name attribute reads as an empty name here.
  pugi::xml_node next = node_.next_sibling(element.c_str());
  while (next && name != next.attribute("Name").value()) next = next.next_sibling(element.c_str());
  return Hand(next, pEntry);
}

STDMETHODIMP CXmlEntry::create_ChildEntry(BSTR pEntryName, IXmlEntry** pEntry) {
  KR4_XML_ENTRY_OUT(pEntry)
  const std::string element = XmlText(pEntryName);
  if (!IsXmlName(element)) return E_INVALIDARG;
  pugi::xml_node child = node_.append_child(element.c_str());
  return child ? Hand(child, pEntry) : E_OUTOFMEMORY;
}

STDMETHODIMP CXmlEntry::clone_Entry(IXmlEntry** pEntry) {
  KR4_XML_ENTRY_OUT(pEntry)
  pugi::xml_node parent = node_.parent();
  if (!parent || parent.type() != pugi::node_element) return E_FAIL;  // the root stays single
  // The copy is deep: attributes and children come along, and it becomes the next sibling of the
  // original.
  pugi::xml_node copy = parent.insert_copy_after(node_, node_);
  return copy ? Hand(copy, pEntry) : E_OUTOFMEMORY;
}
#undef KR4_XML_ENTRY_OUT

STDMETHODIMP CXmlEntry::get_AttributeBSTR(BSTR pAttributeName, BSTR* ppValue) {
  if (!ppValue) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  pugi::xml_attribute attribute = Attribute(pAttributeName);
  // No attribute means S_FALSE on a live element but E_FAIL on an entry that was cut loose.
  if (!attribute) return node_ ? S_FALSE : E_FAIL;
  const std::u16string text = Kr4Utf8ToUtf16(attribute.value());
  // The caller owns the string and frees it with SysFreeString. *ppValue is only written once the
  // allocation has succeeded.
  BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!value) return E_OUTOFMEMORY;
  *ppValue = value;
  return S_OK;
}

STDMETHODIMP CXmlEntry::get_AttributeLONG(BSTR pAttributeName, LONG* ppValue) {
  if (!ppValue) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  pugi::xml_attribute attribute = Attribute(pAttributeName);
  if (!attribute) return node_ ? S_FALSE : E_FAIL;
  return ParseLong(attribute.value(), ppValue) ? S_OK : E_FAIL;
}

STDMETHODIMP CXmlEntry::put_AttributeBSTR(BSTR pAttributeName, BSTR pValue) {
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  if (!node_) return E_FAIL;
  const std::string name = XmlText(pAttributeName);
  if (!IsXmlName(name)) return E_INVALIDARG;
  // Looking before appending keeps attribute names unique, since append_attribute would add a
  // second one of the same name.
  pugi::xml_attribute attribute = node_.attribute(name.c_str());
  if (!attribute) attribute = node_.append_attribute(name.c_str());
  return attribute && attribute.set_value(XmlText(pValue).c_str()) ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CXmlEntry::put_AttributeLONG(BSTR pAttributeName, LONG pValue) {
  // Going through the text setter gives numbers the same lock, name check and replacement; -42 is
  // stored as "-42".
  const std::u16string text = Kr4Utf8ToUtf16(std::to_string(pValue));
  BSTR value = SysAllocString(text.c_str());
  const HRESULT hr = put_AttributeBSTR(pAttributeName, value);
  SysFreeString(value);
  return hr;
}

// Only a child of this element, named by an entry of the same store.
STDMETHODIMP CXmlEntry::remove_ChildEntry(IXmlEntry* pEntry) {
  std::lock_guard<std::recursive_mutex> lock(document_->mutex);
  if (!node_ || !pEntry) return E_FAIL;
  // The pointer is compared with the live entries before it is used as a CXmlEntry, so another
  // store's entry or another implementation ends in E_INVALIDARG.
  for (CXmlEntry* entry : document_->entries) {
    if (static_cast<IXmlEntry*>(entry) != pEntry) continue;
    const pugi::xml_node child = entry->Node();
    if (!child || child.parent() != node_) return E_INVALIDARG;
    // Detach must run while the subtree still exists. It also clears the node of pEntry itself,
    // which is why child is a separate copy.
    document_->Detach(child);
    return node_.remove_child(child) ? S_OK : E_FAIL;
  }
  return E_INVALIDARG;
}
