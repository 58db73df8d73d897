// The process's running object table and the item monikers its entries are named by.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "com/task_memory.h"
#include "dshow/capture.h"
#include "dshow/counted.h"

namespace {

// A moniker that is nothing but its text. It holds no pointer to the object it names, so binding
// succeeds only while an object is registered under the same text.
class ItemMoniker : public Kr4Counted<IMoniker> {
 public:
  explicit ItemMoniker(std::u16string name) : m_name(std::move(name)) {}
  // An item is bound through the table that runs it.
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override;
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override;

 private:
  std::u16string m_name;
};

// Gives the text that entries are compared by, or an empty string for a null moniker or one that
// yields no name. The display name is the caller's to free, hence the copy and CoTaskMemFree.
std::u16string NameOf(IMoniker* moniker) {
  LPOLESTR text = nullptr;
  if (!moniker || FAILED(moniker->GetDisplayName(nullptr, nullptr, &text)) || !text) return {};
  std::u16string name(text);
  CoTaskMemFree(text);
  return name;
}

// Lives as long as the process; its entries hold their objects.
class RunningObjects : public IRunningObjectTable {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IRunningObjectTable) {
      *object = static_cast<IRunningObjectTable*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The table is never freed, so the counts are constants, and QueryInterface can hand out the
  // pointer without counting it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // A name already in the table is accepted again with its own cookie, and the return code is a
  // different success. If two objects register as "!a" in a new table, they get cookies 1 and 2;
  // GetObject returns the first, since the map is ordered by cookie, and the second once cookie 1
  // is revoked.
  STDMETHODIMP Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (!object || !name || !cookie) return E_INVALIDARG;
    // The name is fetched before locking, because it calls into a moniker that may be the caller's
    // own code.
    std::u16string key = NameOf(name);
    std::lock_guard<std::mutex> hold(m_lock);
    bool taken = false;
    for (const auto& entry : m_entries) taken = taken || entry.second.name == key;
    object->AddRef();
    *cookie = ++m_lastCookie;
    m_entries[*cookie] = {key, object};
    return taken ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }
  STDMETHODIMP Revoke(DWORD cookie) override {
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      auto found = m_entries.find(cookie);
      if (found == m_entries.end()) return E_INVALIDARG;
      object = found->second.object;
      m_entries.erase(found);
    }
    // Released after the lock is dropped: this may be the last reference, and a destructor that
    // called back into the table would deadlock on the non-recursive mutex.
    object->Release();
    return S_OK;
  }
  STDMETHODIMP IsRunning(IMoniker* name) override {
    IUnknown* object = nullptr;
    if (FAILED(GetObject(name, &object))) return S_FALSE;
    object->Release();
    return S_OK;
  }
  STDMETHODIMP GetObject(IMoniker* name, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::u16string key = NameOf(name);
    // The caller's reference is added under the lock, so a concurrent Revoke cannot release the
    // object in between.
    std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& entry : m_entries) {
      if (entry.second.name != key) continue;
      *object = entry.second.object;
      (*object)->AddRef();
      return S_OK;
    }
    return MK_E_UNAVAILABLE;
  }

 private:
  struct Entry {
    std::u16string name;
    IUnknown* object;
  };
  std::mutex m_lock;
  std::map<DWORD, Entry> m_entries;
  DWORD m_lastCookie = 0;
};

RunningObjects& Table() {
  static RunningObjects* table = new RunningObjects;  // outlives every registered object
  return *table;
}

// Looks itself up in the table by name, so an unregistered item fails with MK_E_UNAVAILABLE. The
// table's reference is dropped once the requested interface holds its own.
STDMETHODIMP ItemMoniker::BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  IUnknown* running = nullptr;
  HRESULT hr = Table().GetObject(this, &running);
  if (FAILED(hr)) return hr;
  hr = running->QueryInterface(iid, object);
  running->Release();
  return hr;
}

STDMETHODIMP ItemMoniker::GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) {
  return Kr4TaskMemText(m_name.c_str(), name);
}

}  // namespace

HRESULT Kr4TaskMemText(const char16_t* text, LPOLESTR* copy) {
  if (!text || !copy) return E_POINTER;
  // Room for the terminator is included: two characters take (2 + 1) * 2 = 6 bytes.
  size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
  *copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (!*copy) return E_OUTOFMEMORY;
  memcpy(*copy, text, bytes);
  return S_OK;
}

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** table) {
  if (!table) return E_POINTER;
  *table = &Table();
  return S_OK;
}

// Delimiter and item are joined into one string, null counting as empty, so "!" with "x" is named
// "!x" and matches other monikers with that text.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  std::u16string name = std::u16string(delimiter ? delimiter : u"") + (item ? item : u"");
  *moniker = new (std::nothrow) ItemMoniker(std::move(name));
  return *moniker ? S_OK : E_OUTOFMEMORY;
}
