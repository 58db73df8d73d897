/*
 * Runs a property page through its host's calls: SetObjects with one object must precede Activate,
 * and Apply needs both that object and a site. m_hwnd doubles as the active flag, so Show, Move
 * and Deactivate fail while it is null. Whether DialogTemplate returns a template decides if that
 * window belongs to the page or is merely the host's parent handle.
 */
#include "dshow/property_page.h"

CBasePropertyPage::CBasePropertyPage(const char* name, IUnknown* outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_TitleId(titleId), m_DialogId(dialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    // A held site must be cleared with a null call before another is accepted.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = site;
    site->AddRef();
  } else if (m_pPageSite) {
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT, BOOL) {
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (m_hwnd) return E_UNEXPECTED;
  m_hwnd = m_Dlg = parent;
  if (const Kr4DialogTemplate* dialog = DialogTemplate()) {
    // The page pointer travels as the dialog's LPARAM, which DialogProc stores at WM_INITDIALOG to
    // find the page again.
    m_hwnd = m_Dlg = Kr4CreateDialog(dialog, parent, DialogProc, reinterpret_cast<LPARAM>(this));
    if (!m_hwnd) return E_FAIL;
  }
  HRESULT hr = OnActivate();
  // A refused activation clears the window, so Activate can be called again.
  if (FAILED(hr)) DropDialog();
  return hr;
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  HRESULT hr = OnDeactivate();
  DropDialog();
  return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  LPWSTR copy = nullptr;
  HRESULT hr = Kr4TaskMemString(Title(), &copy);
  if (FAILED(hr)) return hr;
  *info = {};
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = copy;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 1) {
    if (!objects || !objects[0]) return E_POINTER;
    // The flag is already set while OnConnect runs, and is taken back if that fails.
    m_bObjectSet = TRUE;
    HRESULT hr = OnConnect(objects[0]);
    if (FAILED(hr)) m_bObjectSet = FALSE;
    return hr;
  }
  if (count == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT command) {
  if (!m_hwnd) return E_UNEXPECTED;
  if (DialogTemplate()) ShowWindow(m_hwnd, int(command));
  return S_OK;
}

void CBasePropertyPage::DropDialog() {
  // Without a template m_hwnd is the host's window, which must not be destroyed here.
  if (DialogTemplate() && m_hwnd) DestroyWindow(m_hwnd);
  m_hwnd = m_Dlg = 0;
}

INT_PTR CBasePropertyPage::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    return TRUE;
  }
  // Messages that arrive before WM_INITDIALOG find no page stored and go unhandled.
  auto* page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrA(dialog, DWLP_USER));
  return page ? page->OnReceiveMessage(dialog, message, wParam, lParam) : FALSE;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
  if (!rect) return E_POINTER;
  return m_hwnd ? S_OK : E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (!m_pPageSite) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  // A failed apply leaves the page dirty, so the next Apply tries again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

void CBasePropertyPage::SetDirty() {
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
