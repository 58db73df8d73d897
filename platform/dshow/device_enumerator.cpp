// The system device enumerator: the capture devices a registered source lists,
// each behind a moniker that makes its filter and gives its name.
#include <new>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "dshow/capture.h"
#include "dshow/counted.h"

namespace {

// Lists capture devices for the system device enumerator class. Once the static registration has
// run, activation can create a DeviceEnumerator, which asks gSource for a category's devices and
// wraps the answer in a DeviceList. The list hands out a DeviceMoniker per device, and the moniker
// either calls the device's bind for its filter or makes a DeviceBag that answers with its name.
// The device records are copied or moved along, so an enumeration keeps its own list after the
// source has answered.
Kr4CaptureDeviceSource gSource = nullptr;

class DeviceBag : public Kr4Counted<IPropertyBag> {
 public:
  explicit DeviceBag(std::string name) : m_name(std::move(name)) {}
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    if (std::u16string_view(name) != u"FriendlyName") return E_INVALIDARG;
    std::u16string wide(m_name.begin(), m_name.end());
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(wide.c_str());
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }

 private:
  std::string m_name;
};

class DeviceMoniker : public Kr4Counted<IMoniker> {
 public:
  explicit DeviceMoniker(Kr4CaptureDevice device) : m_device(std::move(device)) {}
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // The source must fill in bind, since calling an empty std::function throws.
    return m_device.bind(iid, object);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    auto* bag = new (std::nothrow) DeviceBag(m_device.name);
    if (!bag) return E_OUTOFMEMORY;
    HRESULT hr = bag->QueryInterface(iid, object);
    // Drops the reference the bag was created with: on success the caller's from QueryInterface
    // remains, on a refused iid the bag is deleted here.
    bag->Release();
    return hr;
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    std::u16string wide(m_device.name.begin(), m_device.name.end());
    return Kr4TaskMemText(wide.c_str(), name);
  }

 private:
  Kr4CaptureDevice m_device;
};

class DeviceList : public Kr4Counted<IEnumMoniker> {
 public:
  explicit DeviceList(std::vector<Kr4CaptureDevice> devices) : m_devices(std::move(devices)) {}
  STDMETHODIMP Next(ULONG count, IMoniker** monikers, ULONG* fetched) override {
    if (!monikers) return E_POINTER;
    ULONG given = 0;
    for (; given < count && m_next < m_devices.size(); ++given)
      monikers[given] = new (std::nothrow) DeviceMoniker(m_devices[m_next++]);
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // The position may pass the end: with 3 devices, Skip(5) from the start answers S_FALSE and
    // leaves m_next at 5, so Next gives nothing until Reset.
    m_next += count;
    return m_next <= m_devices.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_next = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMoniker** copy) override {
    if (!copy) return E_POINTER;
    // The clone copies the records and the position and doesn't ask the source again.
    auto* clone = new (std::nothrow) DeviceList(m_devices);
    if (!clone) return E_OUTOFMEMORY;
    clone->m_next = m_next;
    *copy = clone;
    return S_OK;
  }

 private:
  std::vector<Kr4CaptureDevice> m_devices;
  size_t m_next = 0;
};

class DeviceEnumerator : public Kr4Counted<ICreateDevEnum> {
 public:
  STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** devices, DWORD) override {
    if (!devices) return E_POINTER;
    *devices = nullptr;
    std::vector<Kr4CaptureDevice> matching;
    if (gSource) matching = gSource(category);
    if (matching.empty()) return S_FALSE;
    *devices = new (std::nothrow) DeviceList(std::move(matching));
    return *devices ? S_OK : E_OUTOFMEMORY;
  }
};

HRESULT CreateDeviceEnumerator(IUnknown* outer, REFIID iid, LPVOID* object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* enumerator = new (std::nothrow) DeviceEnumerator();
  if (!enumerator) return E_OUTOFMEMORY;
  HRESULT hr = enumerator->QueryInterface(iid, object);
  enumerator->Release();
  return hr;
}

const struct EnumeratorRegistration {
  EnumeratorRegistration() {
    Kr4RegisterBuiltinClass(CLSID_SystemDeviceEnum, CreateDeviceEnumerator);
  }
} gEnumeratorRegistration;

}  // namespace

Kr4CaptureDeviceRegistration::Kr4CaptureDeviceRegistration(Kr4CaptureDeviceSource source) {
  // The last registration wins. gSource gets its null by constant initialization, before static
  // constructors run, so a registration from another file's static object is not overwritten.
  gSource = source;
}
