// The property-page base. A page with a dialog template gets its dialog as a child of
// the host's parent window at activation, and the dialog's messages reach
// OnReceiveMessage; a page without one takes the parent handle as its window and the
// host sends it messages itself. The page keeps its object and dirty state.
#pragma once

#include <new>
#include <string>

#include "dshow/base.h"
#include "dshow/interfaces.h"
#include "gui/dialog.h"

class CBasePropertyPage : public CUnknown, public IPropertyPage {
 public:
  CBasePropertyPage(const char* name, IUnknown* outer, int dialogId, int titleId);
  ~CBasePropertyPage() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
  STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
  STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
  STDMETHODIMP Show(UINT command) override;
  STDMETHODIMP Move(LPCRECT rect) override;
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(void*) override { return E_NOTIMPL; }

  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The title the page reports; pages name themselves (there are no string resources).
  virtual std::u16string Title() const { return u""; }
  // The page's dialog, made at activation (none: the page draws on the parent).
  virtual const Kr4DialogTemplate* DialogTemplate() const { return nullptr; }

  // Marks the page changed and tells the site.
  void SetDirty();
  int DialogId() const { return m_DialogId; }

 protected:
  void DropDialog();
  static INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hwnd = 0;
  HWND m_Dlg = 0;
  IPropertyPageSite* m_pPageSite = nullptr;  // counted
  BOOL m_bDirty = FALSE;
  BOOL m_bObjectSet = FALSE;
  int m_TitleId;
  int m_DialogId;
};

// A page class's factory function: the new page, or null with E_OUTOFMEMORY.
template <class Page>
CUnknown* CreatePropertyPage(IUnknown* outer, HRESULT* phr) {
  auto* page = new (std::nothrow) Page(outer);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}
