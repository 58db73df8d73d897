/*
 * Turns factory templates into COM class factories and into registry entries under
 * HKEY_CLASSES_ROOT. Kr4DShowClassFactory wraps one template in a reference-counted factory whose
 * CreateInstance calls the template's own function. Kr4DShowRegisterTemplates walks a template
 * array inside one registry transaction and writes or deletes each class, going from class to
 * filter to pins to media types. The helpers return Win32 status codes, and the first one that is
 * not ERROR_SUCCESS ends the walk; only the outer function turns it into an HRESULT.
 */
#include <string>

#include "dshow/factory.h"
#include "registry/registry.h"
#include "win32/guid.h"
#include "win32/strings.h"

namespace {

// Starts with no references, so whoever creates it must call AddRef before anything that might
// release it; the last Release deletes it.
class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* factoryTemplate) : m_pTemplate(factoryTemplate) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    return GetInterface(this, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    LONG count = --m_cRef;
    if (count == 0) delete this;
    return count;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregating outer object must ask for the inner unknown.
    if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* created = m_pTemplate->CreateInstance(outer, &hr);
    if (!created) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The constructor can report failure through hr and still leave an object. No reference has
    // been taken yet, so it is deleted directly.
    if (FAILED(hr)) {
      delete created;
      return hr;
    }
    // The temporary reference keeps the new object alive during the query; if the query fails,
    // dropping it frees the object. The non-delegating calls act on the object itself, where the
    // ordinary ones would go to the outer object under aggregation.
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    Kr4DShowLockServer(lock != FALSE);
    return S_OK;
  }

 private:
  const CFactoryTemplate* m_pTemplate;
  std::atomic<LONG> m_cRef{0};
};

std::string Narrow(LPCWSTR text) { return text ? Kr4Utf16ToUtf8(text) : std::string(); }

// The stored size counts the terminating null, as REG_SZ data expects: "Both" is written as 5
// bytes. A null name sets the key's default value.
LONG SetString(HKEY key, const char* name, const std::string& value) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value));
}

// Creates HKCR\path and runs fill on it.
template <class Fill>
LONG WithKey(const std::string& path, Fill fill) {
  HKEY key = nullptr;
  // RegCreateKeyExA opens a key that already exists and creates missing parent levels, so callers
  // can pass a deep path at once.
  LONG status = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = fill(key);
  RegCloseKey(key);
  return status;
}

// Registering and unregistering both build the path here, so the delete finds the key that was
// written.
std::string InstanceKey(REFCLSID clsid) {
  return "CLSID\\" + Kr4GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\" +
         Kr4GuidToString(clsid);
}

LONG RegisterPin(const std::string& filterKey, const AMOVIESETUP_PIN& pin) {
  std::string pinKey = filterKey + "\\Pins\\" + Narrow(pin.strName);
  LONG status = WithKey(pinKey, [&](HKEY key) {
    LONG result = SetDword(key, "Direction", pin.bOutput ? PINDIR_OUTPUT : PINDIR_INPUT);
    if (result == ERROR_SUCCESS) result = SetDword(key, "IsRendered", pin.bRendered);
    if (result == ERROR_SUCCESS) result = SetDword(key, "AllowedZero", pin.bZero);
    if (result == ERROR_SUCCESS) result = SetDword(key, "AllowedMany", pin.bMany);
    if (result == ERROR_SUCCESS)
      result = SetString(
          key, "ConnectsToFilter",
          Kr4GuidToString(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL));
    if (result == ERROR_SUCCESS)
      result = SetString(key, "ConnectsToPin", Narrow(pin.strConnectsToPin));
    return result;
  });
  // Media types are written only after the pin's values succeeded, and the loop stops at the first
  // failure.
  for (UINT i = 0; status == ERROR_SUCCESS && i < pin.nMediaTypes; ++i) {
    const REGPINTYPES& type = pin.lpMediaType[i];
    std::string typeKey =
        pinKey + "\\Types\\" + Kr4GuidToString(type.clsMajorType ? *type.clsMajorType : GUID_NULL) +
        "\\" + Kr4GuidToString(type.clsMinorType ? *type.clsMinorType : GUID_NULL);
    // The type key holds no values: its path, major GUID then minor GUID, is the whole record. A
    // null GUID pointer is written as GUID_NULL.
    status = WithKey(typeKey, [](HKEY) { return LONG(ERROR_SUCCESS); });
  }
  return status;
}

LONG RegisterFilter(const AMOVIESETUP_FILTER& setup) {
  std::string filterKey = InstanceKey(*setup.clsID);
  LONG status = WithKey(filterKey, [&](HKEY key) {
    LONG result = SetString(key, "FriendlyName", Narrow(setup.strName));
    if (result == ERROR_SUCCESS) result = SetString(key, "CLSID", Kr4GuidToString(*setup.clsID));
    if (result == ERROR_SUCCESS) result = SetDword(key, "Merit", setup.dwMerit);
    return result;
  });
  for (UINT i = 0; status == ERROR_SUCCESS && i < setup.nPins; ++i)
    status = RegisterPin(filterKey, setup.lpPin[i]);
  return status;
}

LONG RegisterTemplate(const CFactoryTemplate& entry, const std::string& modulePath) {
  std::string classKey = "CLSID\\" + Kr4GuidToString(*entry.m_ClsID);
  // Clears out values and subkeys left by an earlier registration. The status is ignored because
  // on a first registration there is nothing to delete.
  RegDeleteTreeA(HKEY_CLASSES_ROOT, classKey.c_str());
  LONG status =
      WithKey(classKey, [&](HKEY key) { return SetString(key, nullptr, Narrow(entry.m_Name)); });
  if (status == ERROR_SUCCESS)
    status = WithKey(classKey + "\\InprocServer32", [&](HKEY key) {
      LONG result = SetString(key, nullptr, modulePath);
      return result == ERROR_SUCCESS ? SetString(key, "ThreadingModel", "Both") : result;
    });
  if (status == ERROR_SUCCESS && entry.m_pAMovieSetup_Filter)
    status = RegisterFilter(*entry.m_pAMovieSetup_Filter);
  return status;
}

// A key that is already gone counts as deleted, so unregistering twice succeeds, as does removing
// the filter instance of a class that never had one.
LONG DeleteIfPresent(const std::string& path) {
  LONG status = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

LONG UnregisterTemplate(const CFactoryTemplate& entry) {
  LONG status = DeleteIfPresent("CLSID\\" + Kr4GuidToString(*entry.m_ClsID));
  return status == ERROR_SUCCESS ? DeleteIfPresent(InstanceKey(*entry.m_ClsID)) : status;
}

}  // namespace

HRESULT Kr4DShowClassFactory(const CFactoryTemplate* factoryTemplate, REFIID iid, void** object) {
  auto* factory = new (std::nothrow) CClassFactory(factoryTemplate);
  if (!factory) return E_OUTOFMEMORY;
  // Holds the factory across the query: the count goes 1, 2, 1 when the interface is supported,
  // and 1, 0 when it is not, which deletes the factory.
  factory->AddRef();
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

HRESULT Kr4DShowRegisterTemplates(const CFactoryTemplate* templates, int count, HMODULE module,
                                  BOOL doRegister) {
  char path[4096];
  DWORD length = GetModuleFileNameA(module, path, sizeof(path));
  // A truncated path is reported as the full buffer size, so 4095 characters is the longest path
  // accepted.
  if (length == 0 || length >= sizeof(path)) return E_FAIL;
  std::string modulePath(path, length);
  LONG status = Kr4RegTransaction([&]() -> LONG {
    for (int i = 0; i < count; ++i) {
      LONG result = doRegister ? RegisterTemplate(templates[i], modulePath)
                               : UnregisterTemplate(templates[i]);
      if (result != ERROR_SUCCESS) return result;
    }
    return ERROR_SUCCESS;
  });
  // Registration failures collapse into SELFREG_E_CLASS, while unregistration keeps the Win32 code
  // inside the HRESULT.
  return status == ERROR_SUCCESS ? S_OK
                                 : (doRegister ? SELFREG_E_CLASS : HRESULT_FROM_WIN32(status));
}
