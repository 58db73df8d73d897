/*
 * Exercises the COM object framework with small classes: an outer object that aggregates an inner
 * one and hands out a third, stand-alone object on request. The tests cover interface maps, shared
 * identity and reference counts, failed creation, the class factory and concurrent counting.
 * Constructors and destructors of the outer and inner classes keep a global live count. The
 * fixture checks after each test that this count and the module count are zero and that no task
 * memory was left behind.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "com/com.h"

namespace {

DEFINE_GUID(IID_IOuter, 0x11111111, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(IID_IInner, 0x11111111, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
DEFINE_GUID(IID_IExtra, 0x11111111, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
DEFINE_GUID(IID_IAlias, 0x11111111, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);
DEFINE_GUID(IID_IInnerAlias, 0x11111111, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x05);

// Derives from IDispatch, so one pointer serves both interfaces; the map of COuter relies on this.
struct IOuter : IDispatch {
  virtual LONG STDMETHODCALLTYPE Which() = 0;
};
KR4_INTERFACE_ID(IOuter, IID_IOuter)
struct IInner : IUnknown {
  virtual LONG STDMETHODCALLTYPE Which() = 0;
};
KR4_INTERFACE_ID(IInner, IID_IInner)
struct IExtra : IUnknown {
  virtual LONG STDMETHODCALLTYPE Extra() = 0;
};
KR4_INTERFACE_ID(IExtra, IID_IExtra)

int gLive = 0;  // objects of the classes below
int gFinalReleases = 0;
// What the inner object's FinalConstruct returns. Setting a failure here makes the outer object's
// construction fail too, and SetUp restores S_OK for the next test.
HRESULT gInnerConstruct = S_OK;

class CInner : public Kr4ComObjectRoot, public IInner {
 public:
  CInner() { ++gLive; }
  ~CInner() { --gLive; }
  HRESULT FinalConstruct() { return gInnerConstruct; }
  void FinalRelease() { ++gFinalReleases; }
  KR4_BEGIN_INTERFACE_MAP(CInner)
  KR4_INTERFACE_ENTRY(IInner)
  KR4_INTERFACE_ENTRY_IID(IID_IInnerAlias, IInner)
  KR4_END_INTERFACE_MAP()
  STDMETHODIMP_(LONG) Which() override { return 2; }
};

// Does not touch gLive, so a count of 2 stands for one outer and one inner object.
class CExtra : public Kr4ComObjectRoot, public IExtra {
 public:
  KR4_NOT_AGGREGATABLE()
  KR4_BEGIN_INTERFACE_MAP(CExtra)
  KR4_INTERFACE_ENTRY(IExtra)
  KR4_END_INTERFACE_MAP()
  STDMETHODIMP_(LONG) Extra() override { return 3; }
};

// Aggregates a CInner and answers IExtra through a function entry.
class COuter : public Kr4ComObjectRoot, public Kr4DispatchImpl<IOuter> {
 public:
  COuter() { ++gLive; }
  ~COuter() { --gLive; }
  // The inner object gets this object's controlling unknown, to which it delegates its interface
  // methods. An aggregated object may only be asked for IUnknown at creation; another interface is
  // refused with CLASS_E_NOAGGREGATION. A failure here is returned as the result of creating the
  // outer object.
  HRESULT FinalConstruct() {
    return Kr4CreateComObject<CInner>(GetControllingUnknown(), IID_IUnknown,
                                      reinterpret_cast<void**>(&inner_));
  }
  // inner_ is the inner object's own, non-delegating IUnknown, so this release ends the inner part
  // and does not count on the outer object.
  void FinalRelease() {
    if (inner_) inner_->Release();
  }
  // Entries are tried from top to bottom. IDispatch and IID_IAlias are answered with the IOuter
  // pointer, and the blind entry comes last so that the outer object's own entries win over the
  // inner part.
  KR4_BEGIN_INTERFACE_MAP(COuter)
  KR4_INTERFACE_ENTRY(IOuter)
  KR4_INTERFACE_ENTRY_IID(IID_IDispatch, IOuter)
  KR4_INTERFACE_ENTRY_IID(IID_IAlias, IOuter)
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IInner, inner_)
  KR4_INTERFACE_ENTRY_FUNC(IID_IExtra, QueryExtra)
  KR4_INTERFACE_ENTRY_AGGREGATE_BLIND(inner_)  // whatever else the inner part offers
  KR4_END_INTERFACE_MAP()
  STDMETHODIMP_(LONG) Which() override { return 1; }

 private:
  // Makes a new CExtra for each query. It passes no outer object because CExtra refuses
  // aggregation.
  HRESULT QueryExtra(REFIID iid, void** object) {
    return Kr4CreateComObject<CExtra>(nullptr, iid, object);
  }
  IUnknown* inner_ = nullptr;
};

class ComObjects : public ::testing::Test {
 protected:
  // The construct result is reset here because a test that stops early could leave a failure set.
  void SetUp() override {
    gInnerConstruct = S_OK;
    blocks_ = Kr4CoTaskMemBlocks();
  }
  // Runs after the test body has ended and its smart pointers have released their objects, so
  // anything still counted here is a leaked reference.
  void TearDown() override {
    EXPECT_EQ(gLive, 0);
    EXPECT_EQ(Kr4ModuleCount(), 0);
    EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks_);
  }
  LONG blocks_ = 0;
};

TEST_F(ComObjects, InterfaceMapAnswersInOrderWithOneIdentity) {
  Kr4ComPtr<IOuter> outer;
  ASSERT_EQ(Kr4CreateComObject<COuter>(nullptr, IID_IOuter, reinterpret_cast<void**>(&outer)),
            S_OK);
  EXPECT_EQ(Kr4ModuleCount(), 2);  // the outer object and its inner part
  Kr4ComPtr<IUnknown> unknown1, unknown2;
  Kr4ComPtr<IDispatch> dispatch;
  Kr4ComPtr<IInner> inner;
  ASSERT_EQ(unknown1.QueryFrom(outer.Get()), S_OK);
  ASSERT_EQ(dispatch.QueryFrom(outer.Get()), S_OK);
  ASSERT_EQ(inner.QueryFrom(outer.Get()), S_OK);
  // COM requires the same IUnknown pointer whichever interface is asked, and clients compare these
  // pointers to tell whether two interfaces belong to one object.
  ASSERT_EQ(unknown2.QueryFrom(inner.Get()), S_OK);  // the inner object delegates to the outer
  EXPECT_EQ(unknown1.Get(), unknown2.Get());
  EXPECT_EQ(static_cast<void*>(dispatch.Get()), static_cast<void*>(outer.Get()));
  EXPECT_EQ(inner->Which(), 2);
  Kr4ComPtr<IOuter> back;
  ASSERT_EQ(back.QueryFrom(inner.Get()), S_OK);
  EXPECT_EQ(back.Get(), outer.Get());

  void* alias = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IAlias, &alias), S_OK);
  EXPECT_EQ(alias, static_cast<void*>(outer.Get()));
  static_cast<IUnknown*>(alias)->Release();

  // The map of COuter has no entry for this id, so the answer comes from the inner part through
  // the blind entry.
  void* innerAlias = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IInnerAlias, &innerAlias), S_OK);
  EXPECT_EQ(innerAlias, static_cast<void*>(inner.Get()));
  static_cast<IUnknown*>(innerAlias)->Release();

  Kr4ComPtr<IExtra> extra;
  // The query starts at the inner object, is delegated to the outer one and ends in its
  // QueryExtra.
  ASSERT_EQ(extra.QueryFrom(inner.Get()), S_OK);
  EXPECT_EQ(extra->Extra(), 3);

  // Starts non-null so that the check below proves a failed query clears the result.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(outer->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(outer->QueryInterface(IID_IOuter, nullptr), E_POINTER);

  // The 7 has to be overwritten: 0 says the object offers no type information.
  UINT count = 7;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(dispatch->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST_F(ComObjects, ReferencesOfTheInnerPartCountOnTheOuterObject) {
  IOuter* outer = nullptr;
  ASSERT_EQ(Kr4CreateComObject<COuter>(nullptr, IID_IOuter, reinterpret_cast<void**>(&outer)),
            S_OK);
  IInner* inner = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_IInner, reinterpret_cast<void**>(&inner)), S_OK);
  // Creation gave one reference and the query a second, both counted on the outer object. This
  // release leaves 1, and the one through inner leaves 0 and destroys both objects.
  EXPECT_EQ(outer->Release(), 1u);  // the inner interface still holds the whole aggregate
  EXPECT_EQ(gLive, 2);
  // Inner objects destroyed by earlier tests have raised this counter too.
  gFinalReleases = 0;
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(gFinalReleases, 1);
}

TEST_F(ComObjects, CreationFailuresLeaveNothing) {
  void* object = reinterpret_cast<void*>(1);
  gInnerConstruct = E_OUTOFMEMORY;
  EXPECT_EQ(Kr4CreateComObject<COuter>(nullptr, IID_IOuter, &object),
            E_OUTOFMEMORY);  // FinalConstruct failed
  EXPECT_EQ(object, nullptr);
  gInnerConstruct = S_OK;
  // A real outer object whose controlling unknown the aggregation cases below can pass.
  Kr4ComPtr<IUnknown> outerUnknown;
  ASSERT_EQ(
      Kr4CreateComObject<COuter>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&outerUnknown)),
      S_OK);
  // The first two cases refuse aggregation: one asks for an interface other than IUnknown, the
  // other names a class that cannot be aggregated. In the third the object can be created but
  // lacks the interface, so it must be destroyed again.
  struct Case {
    HRESULT (*create)(IUnknown*, REFIID, void**);
    IUnknown* outer;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {Kr4CreateComObject<CInner>, outerUnknown.Get(), &IID_IInner,
       CLASS_E_NOAGGREGATION},  // must ask for IUnknown
      {Kr4CreateComObject<CExtra>, outerUnknown.Get(), &IID_IUnknown, CLASS_E_NOAGGREGATION},
      {Kr4CreateComObject<CExtra>, nullptr, &IID_IInner, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.create(c.outer, *c.iid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(Kr4CreateComObject<CExtra>(nullptr, IID_IExtra, nullptr), E_POINTER);
}

TEST_F(ComObjects, ClassFactoryCreatesAndLocks) {
  Kr4ComPtr<IClassFactory> factory;
  ASSERT_EQ(Kr4ClassFactory::Create(Kr4CreateComObject<CExtra>, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(Kr4ModuleCount(), 0);  // a factory alone keeps nothing loaded
  // A lock counts like a live object and has to be balanced, or the module count in TearDown would
  // not return to 0.
  factory->LockServer(TRUE);
  EXPECT_EQ(Kr4ModuleCount(), 1);
  factory->LockServer(FALSE);
  Kr4ComPtr<IExtra> extra;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IExtra, reinterpret_cast<void**>(&extra)), S_OK);
  EXPECT_EQ(extra->Extra(), 3);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IExtra, nullptr), E_POINTER);
}

// Four threads each take and drop 10000 references through the inner interface while the test
// holds its own. A lost update in the count would make the final release return something other
// than 0 or destroy the object early.
TEST_F(ComObjects, ReferenceCountIsSafeAcrossThreads) {
  IOuter* outer = nullptr;
  ASSERT_EQ(Kr4CreateComObject<COuter>(nullptr, IID_IOuter, reinterpret_cast<void**>(&outer)),
            S_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([outer] {
      for (int i = 0; i < 10000; ++i) {
        IInner* inner = nullptr;
        if (SUCCEEDED(outer->QueryInterface(IID_IInner, reinterpret_cast<void**>(&inner))))
          inner->Release();
      }
    });
  // The threads use the raw pointer on the strength of the test's reference, so they must end
  // before it is released.
  for (auto& t : threads) t.join();
  EXPECT_EQ(outer->Release(), 0u);
}

}  // namespace
