// Descriptions of the records the libraries of the process register, in place of type libraries.
#include "com/record_info.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/task_memory.h"

namespace {

// A registered layout with its own copies of the name and the fields.
struct StoredLayout {
  GUID library;
  ULONG major, minor;
  GUID record;
  std::u16string name;
  ULONG size;
  std::vector<Kr4RecordField> fields;
};

// Lives as long as the process: the descriptions are constant.
class StaticRecordInfo final : public IRecordInfo {
 public:
  explicit StaticRecordInfo(StoredLayout layout) : layout_(std::move(layout)) {}

  const StoredLayout& Layout() const { return layout_; }

  // Hands out the pointer without counting, because AddRef and Release do nothing here.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = (iid == IID_IUnknown || iid == IID_IRecordInfo) ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  // A constant: the table owns the object, so no number of Release calls can delete it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP RecordInit(PVOID record) override {
    if (!record) return E_INVALIDARG;
    std::memset(record, 0, layout_.size);
    return S_OK;
  }
  // Frees the texts and nulls their fields, so clearing a record twice is harmless. Other fields
  // keep their values.
  STDMETHODIMP RecordClear(PVOID record) override {
    if (!record) return E_INVALIDARG;
    ForEachText(record, [](BSTR* text) {
      SysFreeString(*text);
      *text = nullptr;
    });
    return S_OK;
  }
  // The target's old contents are overwritten without being freed, so a target that still holds
  // texts must be cleared first.
  STDMETHODIMP RecordCopy(PVOID source, PVOID target) override {
    if (!source || !target) return E_INVALIDARG;
    // After this the target's BSTR fields still point at the source's strings; the loop below
    // replaces each with a copy of its own.
    std::memcpy(target, source, layout_.size);
    HRESULT hr = S_OK;
    ForEachText(target, [&hr](BSTR* text) {
      // The loop goes on after a failed allocation, which leaves null in its field. Stopping early
      // would leave later fields pointing at the source's strings, and RecordClear would then free
      // those.
      if (*text && !(*text = SysAllocStringLen(*text, SysStringLen(*text)))) hr = E_OUTOFMEMORY;
    });
    if (FAILED(hr)) RecordClear(target);
    return hr;
  }
  STDMETHODIMP GetGuid(GUID* guid) override {
    if (!guid) return E_INVALIDARG;
    *guid = layout_.record;
    return S_OK;
  }
  STDMETHODIMP GetName(BSTR* name) override {
    if (!name) return E_INVALIDARG;
    *name = SysAllocString(layout_.name.c_str());
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP GetSize(ULONG* size) override {
    if (!size) return E_INVALIDARG;
    *size = layout_.size;
    return S_OK;
  }
  // Compares the record's GUID alone; library and version play no part.
  STDMETHODIMP_(BOOL) IsMatchingType(IRecordInfo* other) override {
    GUID guid;
    return other && SUCCEEDED(other->GetGuid(&guid)) && guid == layout_.record;
  }
  STDMETHODIMP_(PVOID) RecordCreate() override {
    PVOID record = CoTaskMemAlloc(layout_.size);
    if (record) RecordInit(record);
    return record;
  }
  STDMETHODIMP RecordCreateCopy(PVOID source, PVOID* target) override {
    if (!source || !target) return E_INVALIDARG;
    *target = CoTaskMemAlloc(layout_.size);
    if (!*target) return E_OUTOFMEMORY;
    // The new memory can go in uninitialised, since RecordCopy overwrites all of it without
    // reading it.
    HRESULT hr = RecordCopy(source, *target);
    if (FAILED(hr)) {
      // RecordCopy has already freed the texts it made, so just the memory is left to give back.
      CoTaskMemFree(*target);
      *target = nullptr;
    }
    return hr;
  }
  // For records from RecordCreate or RecordCreateCopy: it frees the record memory too, so it must
  // not be given an element inside an array.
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
    // Fields of other types own nothing, so the byte copy in RecordCopy is enough for them.
    for (const Kr4RecordField& field : layout_.fields)
      if (field.type == VT_BSTR)
        f(reinterpret_cast<BSTR*>(static_cast<BYTE*>(record) + field.offset));
  }

  const StoredLayout layout_;
};

bool IsComplete(const Kr4RecordLayout& layout) {
  // A null field list is accepted when fieldCount is zero, for a record without listed fields.
  return layout.library && layout.record && layout.name && layout.size &&
         (layout.fields || !layout.fieldCount);
}

// The registered records. Never destroyed: libraries may release their record arrays
// while the process exits.
class RecordTable {
 public:
  static RecordTable& Instance() {
    static RecordTable* const table = new RecordTable;
    return *table;
  }

  HRESULT Add(const Kr4RecordLayout& layout) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& info : infos_) {
      const StoredLayout& known = info->Layout();
      // The minor version is not compared: once a record is known under 1.0, adding it under 1.1
      // gives S_FALSE and the 1.0 layout stays.
      if (known.library == *layout.library && known.major == layout.major &&
          known.record == *layout.record)
        return S_FALSE;
    }
    infos_.push_back(std::make_unique<StaticRecordInfo>(StoredLayout{
        *layout.library, layout.major, layout.minor, *layout.record, layout.name, layout.size,
        std::vector<Kr4RecordField>(layout.fields, layout.fields + layout.fieldCount)}));
    return S_OK;
  }

  // TYPE_E_LIBNOTREGISTERED when no record of that library version is known.
  HRESULT Find(REFGUID libraryId, ULONG majorVersion, ULONG minorVersion, REFGUID recordId,
               IRecordInfo** info) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool library = false;
    for (const auto& known : infos_) {
      const StoredLayout& l = known->Layout();
      // A library serves requests up to its own minor version: one registered as 2.3 answers 2.0
      // to 2.3, but neither 2.4 nor 3.0.
      if (l.library != libraryId || l.major != majorVersion || minorVersion > l.minor) continue;
      // Remembers that the library matched, which decides between the two error codes after the
      // loop.
      library = true;
      if (l.record != recordId) continue;
      *info = known.get();
      return S_OK;
    }
    return library ? TYPE_E_ELEMENTNOTFOUND : TYPE_E_LIBNOTREGISTERED;
  }

 private:
  std::mutex mutex_;
  // Held by pointer so that a description keeps its address when the vector grows; Find hands that
  // address to callers.
  std::vector<std::unique_ptr<StaticRecordInfo>> infos_;
};

}  // namespace

HRESULT Kr4RegisterRecordLayout(const Kr4RecordLayout& layout) {
  if (!IsComplete(layout)) return E_INVALIDARG;
  return RecordTable::Instance().Add(layout);
}

HRESULT GetRecordInfoFromGuids(REFGUID libraryId, ULONG majorVersion, ULONG minorVersion, LCID,
                               REFGUID recordId, IRecordInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  return RecordTable::Instance().Find(libraryId, majorVersion, minorVersion, recordId, info);
}
