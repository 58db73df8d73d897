// Hand-written descriptions of the known records, in place of a type library.
#include "com/record_info.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "com/task_memory.h"
#include "com/variant.h"
#include "com/weftline_records.h"

namespace {

struct Field {
  size_t offset;
  VARTYPE type;  // VT_I4 or VT_BSTR
};

struct Layout {
  const GUID *library;
  ULONG major, minor;
  const GUID *record;
  const OLECHAR *name;
  ULONG size;
  const Field *fields;
  size_t fieldCount;
};

constexpr Field kValueListFields[] = {
    {offsetof(X_ENUM_PARAMETER_VALUE_LIST, Value), VT_I4},
    {offsetof(X_ENUM_PARAMETER_VALUE_LIST, Text), VT_BSTR},
};

constexpr Layout kLayouts[] = {
    {&LIBID_WeftlineLib, 1, 0, &GUID_X_ENUM_PARAMETER_VALUE_LIST, u"X_ENUM_PARAMETER_VALUE_LIST",
     sizeof(X_ENUM_PARAMETER_VALUE_LIST), kValueListFields, std::size(kValueListFields)},
};

// Lives as long as the process: the descriptions are constant.
class StaticRecordInfo final : public IRecordInfo {
 public:
  explicit constexpr StaticRecordInfo(const Layout &layout) : layout_(layout) {}

  STDMETHODIMP QueryInterface(REFIID iid, void **object) override {
    if (!object) return E_POINTER;
    *object = (iid == IID_IUnknown || iid == IID_IRecordInfo) ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP RecordInit(PVOID record) override {
    if (!record) return E_INVALIDARG;
    std::memset(record, 0, layout_.size);
    return S_OK;
  }
  STDMETHODIMP RecordClear(PVOID record) override {
    if (!record) return E_INVALIDARG;
    ForEachText(record, [](BSTR *text) {
      SysFreeString(*text);
      *text = nullptr;
    });
    return S_OK;
  }
  STDMETHODIMP RecordCopy(PVOID source, PVOID target) override {
    if (!source || !target) return E_INVALIDARG;
    std::memcpy(target, source, layout_.size);
    HRESULT hr = S_OK;
    ForEachText(target, [&hr](BSTR *text) {
      if (*text && !(*text = SysAllocStringLen(*text, SysStringLen(*text)))) hr = E_OUTOFMEMORY;
    });
    if (FAILED(hr)) RecordClear(target);
    return hr;
  }
  STDMETHODIMP GetGuid(GUID *guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = *layout_.record;
    return S_OK;
  }
  STDMETHODIMP GetName(BSTR *name) override {
    if (!name) return E_INVALIDARG;
    *name = SysAllocString(layout_.name);
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetSize(ULONG *size) override {
    if (!size) return E_INVALIDARG;
    *size = layout_.size;
    return S_OK;
  }
  STDMETHODIMP_(BOOL) IsMatchingType(IRecordInfo *other) override {
    GUID guid;
    return other && SUCCEEDED(other->GetGuid(&guid)) && guid == *layout_.record;
  }
  STDMETHODIMP_(PVOID) RecordCreate() override {
    PVOID record = CoTaskMemAlloc(layout_.size);
    if (record) RecordInit(record);
    return record;
  }
  STDMETHODIMP RecordCreateCopy(PVOID source, PVOID *target) override {
    if (!source || !target) return E_INVALIDARG;
    *target = CoTaskMemAlloc(layout_.size);
    if (!*target) return E_OUTOFMEMORY;
    HRESULT hr = RecordCopy(source, *target);
    if (FAILED(hr)) {
      CoTaskMemFree(*target);
      *target = nullptr;
    }
    return hr;
  }
  STDMETHODIMP RecordDestroy(PVOID record) override {
    if (!record) return S_OK;
    RecordClear(record);
    CoTaskMemFree(record);
    return S_OK;
  }

 private:
  // Calls f with the address of each BSTR field of record.
  template <typename F>
  void ForEachText(PVOID record, F f) const {
    for (size_t i = 0; i < layout_.fieldCount; ++i)
      if (layout_.fields[i].type == VT_BSTR) f(reinterpret_cast<BSTR *>(static_cast<BYTE *>(record) + layout_.fields[i].offset));
  }

  const Layout &layout_;
};

StaticRecordInfo gValueListInfo(kLayouts[0]);
StaticRecordInfo *const kInfos[] = {&gValueListInfo};
static_assert(std::size(kInfos) == std::size(kLayouts));

}  // namespace

HRESULT GetRecordInfoFromGuids(REFGUID libraryId, ULONG majorVersion, ULONG minorVersion, LCID, REFGUID recordId,
                               IRecordInfo **info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  bool library = false;
  for (size_t i = 0; i < std::size(kLayouts); ++i) {
    const Layout &l = kLayouts[i];
    if (*l.library != libraryId || l.major != majorVersion || minorVersion > l.minor) continue;
    library = true;
    if (*l.record != recordId) continue;
    *info = kInfos[i];
    return S_OK;
  }
  return library ? TYPE_E_ELEMENTNOTFOUND : TYPE_E_LIBNOTREGISTERED;
}
