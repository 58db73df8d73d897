// ATL-like COM objects. A class derives from Kr4ComObjectRoot and its interfaces
// and lists them in an interface map:
//
//   class CThing : public Kr4ComObjectRoot, public IThing, public IOther {
//     KR4_BEGIN_INTERFACE_MAP(CThing)
//       KR4_INTERFACE_ENTRY(IThing)                       // first entry: the object's IUnknown
//       KR4_INTERFACE_ENTRY(IOther)
//       KR4_INTERFACE_ENTRY_IID(IID_IDispatch, IThing)    // another IID for a base
//       KR4_INTERFACE_ENTRY_AGGREGATE(IID_IInner, inner_) // asks a sub-object (IUnknown *member)
//       KR4_INTERFACE_ENTRY_FUNC(IID_IMore, QueryMore)    // HRESULT QueryMore(REFIID, void **)
//     KR4_END_INTERFACE_MAP()
//   };
//
// Entries are tried in the order declared. Kr4ComObject<CThing> supplies the
// reference count (interlocked) and deletes itself at zero; Kr4ComAggObject<CThing>
// is the inner object of an aggregate, whose interfaces delegate IUnknown to the
// outer object while its own IUnknown stays non-delegating. Kr4CreateComObject<CThing>
// makes either, runs FinalConstruct and asks for the requested interface; it is
// the creation function a class table names.
#pragma once

#include <atomic>
#include <new>

#include "com/module_count.h"
#include "com/ref_count.h"
#include "com/unknown.h"

struct Kr4InterfaceEntry {
  const IID* iid;                                              // null: offered every IID
  void* (*cast)(void* self);                                   // the interface inside the object
  HRESULT (*delegate)(void* self, REFIID iid, void** object);  // or a sub-object that answers
};

// Answers from a map ending in an empty entry; IID_IUnknown gives the first entry.
HRESULT Kr4MapQueryInterface(void* self, const Kr4InterfaceEntry* map, REFIID iid, void** object);

class Kr4ComObjectRoot {
 public:
  static constexpr bool kr4Aggregatable = true;
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  void SetOuterUnknown(IUnknown* outer) { outer_ = outer; }

 protected:
  ULONG InternalAddRef() { return ++refs_; }
  ULONG InternalRelease() { return --refs_; }
  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;  // the aggregate's controlling unknown, not counted
};

#define KR4_NOT_AGGREGATABLE() static constexpr bool kr4Aggregatable = false;

#define KR4_BEGIN_INTERFACE_MAP(Class)                                                       \
 public:                                                                                     \
  using Kr4MapClass = Class;                                                                 \
  HRESULT InternalQueryInterface(REFIID iid, void** object) {                                \
    return Kr4MapQueryInterface(this, Kr4InterfaceMap(), iid, object);                       \
  }                                                                                          \
  IUnknown* GetUnknown() { return static_cast<IUnknown*>(Kr4InterfaceMap()[0].cast(this)); } \
  IUnknown* GetControllingUnknown() { return this->outer_ ? this->outer_ : GetUnknown(); }   \
  static const Kr4InterfaceEntry* Kr4InterfaceMap() {                                        \
    static constexpr Kr4InterfaceEntry map[] = {
#define KR4_INTERFACE_ENTRY_IID(iidValue, I) \
  {&(iidValue),                              \
   [](void* self) -> void* { return static_cast<I*>(static_cast<Kr4MapClass*>(self)); }, nullptr},
#define KR4_INTERFACE_ENTRY(I) KR4_INTERFACE_ENTRY_IID(Kr4Iid<I>(), I)
#define KR4_INTERFACE_ENTRY_FUNC(iidValue, function)                           \
  {&(iidValue), nullptr, [](void* self, REFIID id, void** object) -> HRESULT { \
     return static_cast<Kr4MapClass*>(self)->function(id, object);             \
   }},
#define KR4_AGGREGATE_DELEGATE_(member)                                        \
  [](void* self, REFIID id, void** object) -> HRESULT {                        \
    IUnknown* inner = static_cast<Kr4MapClass*>(self)->member;                 \
    return inner ? inner->QueryInterface(id, object) : HRESULT(E_NOINTERFACE); \
  }
#define KR4_INTERFACE_ENTRY_AGGREGATE(iidValue, member) \
  {&(iidValue), nullptr, KR4_AGGREGATE_DELEGATE_(member)},
#define KR4_INTERFACE_ENTRY_AGGREGATE_BLIND(member) \
  {nullptr, nullptr, KR4_AGGREGATE_DELEGATE_(member)},
#define KR4_END_INTERFACE_MAP() \
  { nullptr, nullptr, nullptr } \
  }                             \
  ;                             \
  return map;                   \
  }

// A stand-alone object: counts its own references.
template <class Base>
class Kr4ComObject final : public Base {
 public:
  Kr4ComObject() { Kr4ModuleLock(); }
  ~Kr4ComObject() {
    this->refs_ = 1;  // a Release inside FinalRelease must not delete again
    this->FinalRelease();
    Kr4ModuleUnlock();
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    return this->InternalQueryInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG count = this->InternalRelease();
    if (count == 0) delete this;
    return count;
  }
};

// The inner part of an aggregate: every IUnknown call goes to the outer object.
template <class Base>
class Kr4ComContainedObject final : public Base {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    return this->outer_->QueryInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return this->outer_->Release(); }
};

// The non-delegating IUnknown that the outer object holds.
template <class Base>
class Kr4ComAggObject final : public IUnknown, private Kr4RefCount<Kr4ComAggObject<Base>> {
  friend class Kr4RefCount<Kr4ComAggObject<Base>>;

 public:
  explicit Kr4ComAggObject(IUnknown* outer) {
    contained_.SetOuterUnknown(outer);
    Kr4ModuleLock();
  }
  ~Kr4ComAggObject() {
    this->refs_ = 1;
    contained_.FinalRelease();
    Kr4ModuleUnlock();
  }
  HRESULT FinalConstruct() { return contained_.FinalConstruct(); }
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown) return contained_.InternalQueryInterface(iid, object);
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->CountUp(); }
  STDMETHODIMP_(ULONG) Release() override { return this->CountDown(); }

 private:
  Kr4ComContainedObject<Base> contained_;
};

template <class Object>
HRESULT Kr4FinishCreation(Object* created, REFIID iid, void** object) {
  if (!created) return E_OUTOFMEMORY;
  created->AddRef();  // holds the object through FinalConstruct
  HRESULT hr = created->FinalConstruct();
  if (SUCCEEDED(hr)) hr = created->QueryInterface(iid, object);
  created->Release();
  return hr;
}

// Creates Base alone, or as the inner object of outer (which must ask for IID_IUnknown).
template <class Base>
HRESULT Kr4CreateComObject(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  try {
    if (!outer) return Kr4FinishCreation(new (std::nothrow) Kr4ComObject<Base>(), iid, object);
    if (!Base::kr4Aggregatable || iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return Kr4FinishCreation(new (std::nothrow) Kr4ComAggObject<Base>(outer), iid, object);
  } catch (...) {
    return E_OUTOFMEMORY;  // a constructor ran out of memory
  }
}
