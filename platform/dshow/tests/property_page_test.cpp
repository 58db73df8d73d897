// The property-page base with a headless host.
#include <gtest/gtest.h>

#include "com/task_memory.h"
#include "dshow/dshow.h"

namespace {

// Lives on the test's stack, so Release() counts down without deleting. The count starts at 1 for
// the test itself and must be back at 1 when the page has let go.
class Site : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    // Flags are collected, so a status reported at any earlier moment remains visible to the test.
    changes |= flags;
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(void*) override { return E_NOTIMPL; }
  ULONG refs = 1;
  DWORD changes = 0;
};

class Page : public CBasePropertyPage {
 public:
  Page() : CBasePropertyPage("page", nullptr, 101, 102) { NonDelegatingAddRef(); }
  HRESULT OnConnect(IUnknown* object) override {
    // Keeps the pointer without a reference; it is for comparison alone and is cleared in
    // OnDisconnect().
    connected = object;
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    connected = nullptr;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    ++applied;
    return S_OK;
  }
  std::u16string Title() const override { return u"Stream Format"; }
  IUnknown* connected = nullptr;
  int applied = 0;
};

// Plays the host's part in its usual order: site, objects, activation, changes, then the same
// steps undone.
TEST(DShowPropertyPage, AHeadlessHostConnectsActivatesAndApplies) {
  Site site;
  auto* page = new Page();
  // The page serves as its own property object, since any IUnknown will do for the check.
  IUnknown* object = page->NonDelegatingUnknown();
  EXPECT_EQ(page->Activate(0, nullptr, FALSE), E_UNEXPECTED);  // no object yet
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  ASSERT_EQ(page->SetObjects(1, &object), S_OK);
  EXPECT_EQ(page->connected, object);
  // An arbitrary value that is not null; no window stands behind it.
  HWND parent = HWND(0x10);
  ASSERT_EQ(page->Activate(parent, nullptr, FALSE), S_OK);

  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Stream Format");
  // GetPageInfo hands over the title in task memory, which the caller frees.
  CoTaskMemFree(info.pszTitle);

  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Apply(), S_OK);
  // Apply() on an unchanged page succeeds without reaching OnApplyChanges().
  EXPECT_EQ(page->applied, 0);
  page->SetDirty();
  EXPECT_EQ(site.changes, DWORD(PROPPAGESTATUS_DIRTY));
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->applied, 1);
  // A successful Apply() also clears the dirty state.
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);

  EXPECT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->connected, nullptr);
  EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(site.refs, 1u);
  page->Release();
}

}  // namespace
