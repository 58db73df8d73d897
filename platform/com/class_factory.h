// The class factory a component library hands out for each class of its table:
// it calls the class's creation function. LockServer counts in the library's
// module count; the factory itself does not.
#pragma once

#include <new>

#include "com/module_count.h"
#include "com/ref_count.h"
#include "com/unknown.h"

typedef HRESULT (*Kr4CreateFunction)(IUnknown* outer, REFIID iid, void** object);

class Kr4ClassFactory final : public IClassFactory, private Kr4RefCount<Kr4ClassFactory> {
  friend class Kr4RefCount<Kr4ClassFactory>;

 public:
  // A new factory for create, asked for iid.
  static HRESULT Create(Kr4CreateFunction create, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    auto* factory = new (std::nothrow) Kr4ClassFactory(create);
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return CountUp(); }
  STDMETHODIMP_(ULONG) Release() override { return CountDown(); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    return create_(outer, iid, object);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) Kr4ModuleLock();
    else Kr4ModuleUnlock();
    return S_OK;
  }

 private:
  explicit Kr4ClassFactory(Kr4CreateFunction create) : create_(create) {}
  Kr4CreateFunction create_;
};
