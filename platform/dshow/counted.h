// A lock-free reference count for the layer's small objects of one interface (monikers,
// property bags, enumerators), which need no aggregation.
#pragma once

#include <atomic>

#include "com/unknown.h"

template <typename Interface>
class Kr4Counted : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == Kr4Iid<Interface>()) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Kr4Counted() = default;

 private:
  std::atomic<ULONG> m_refs{1};
};
