// A counted interface pointer: holds one reference and releases it when it goes.
#pragma once

#include <utility>

#include "com/activation.h"
#include "com/unknown.h"

template <class I>
class Kr4ComPtr {
 public:
  Kr4ComPtr() = default;
  Kr4ComPtr(I* p) : p_(p) {  // takes a reference of its own
    if (p_) p_->AddRef();
  }
  Kr4ComPtr(const Kr4ComPtr& other) : Kr4ComPtr(other.p_) {}
  Kr4ComPtr(Kr4ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Kr4ComPtr& operator=(Kr4ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Kr4ComPtr() { Release(); }

  I* Get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out parameters: drops the present reference first.
  I** operator&() {
    Release();
    return &p_;
  }
  void Release() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Takes over a reference the caller holds / hands this one over.
  void Attach(I* p) {
    Release();
    p_ = p;
  }
  I* Detach() { return std::exchange(p_, nullptr); }

  HRESULT QueryFrom(IUnknown* from) {
    Release();
    return from ? from->QueryInterface(Kr4Iid<I>(), reinterpret_cast<void**>(&p_)) : E_POINTER;
  }
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr,
                           DWORD context = CLSCTX_INPROC_SERVER) {
    Release();
    return ::CoCreateInstance(clsid, outer, context, Kr4Iid<I>(), reinterpret_cast<void**>(&p_));
  }

 private:
  I* p_ = nullptr;
};
