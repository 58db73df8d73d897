// Construction, destruction and identity of a component.
#include <cstring>

#include "com/bstr.h"
#include "framework/base_component_impl.h"

namespace {

// Copies text into a 128-character field, cut to 127 characters and terminated.
void CopyName(WCHAR (&field)[128], const WCHAR* text) {
  size_t length = 0;
  if (text)
    while (length < 127 && text[length]) ++length;
  // text may be null when length is 0, so the copy is skipped.
  if (length) std::memcpy(field, text, length * sizeof(WCHAR));
  field[length] = 0;
}

// The caller owns the new string and frees it with SysFreeString.
HRESULT CopyOut(BSTR* out, const WCHAR* text) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

IBaseComponentImpl::IBaseComponentImpl()
    : m_lInstance(0),
      m_pOwner(nullptr),
      m_pReferenceClock(nullptr),
      m_pAdviser(nullptr),
      m_pEventLog(nullptr),
      m_lRunCount(0),
      m_lPaused(0),
      m_SubComponentCursor(nullptr) {
  std::memset(m_wcName, 0, sizeof m_wcName);
  std::memset(m_wcBrunch, 0, sizeof m_wcBrunch);
}

IBaseComponentImpl::~IBaseComponentImpl() {
  put_Owner(nullptr);
  if (m_pEventLog) m_pEventLog->Release();
  if (m_pReferenceClock) m_pReferenceClock->Release();
  if (m_pAdviser) m_pAdviser->Release();
  m_pEventLog = nullptr;
  m_pReferenceClock = nullptr;
  m_pAdviser = nullptr;
  m_PostedCommands.RemoveAll();
  m_RepeatedCommands.RemoveAll();
  m_ScheduledCommands.RemoveAll();
  m_InputConnections.RemoveAll();
  m_OutputConnections.RemoveAll();
  m_SubComponents.RemoveAll();  // the owner releases its sub-components itself
  m_Mutex2.Close();
  m_Mutex1.Close();
}

STDMETHODIMP IBaseComponentImpl::get_Info(BSTR* pVal) { return CopyOut(pVal, m_wcName); }
STDMETHODIMP IBaseComponentImpl::get_Name(BSTR* pVal) { return CopyOut(pVal, m_wcName); }
STDMETHODIMP IBaseComponentImpl::get_Brunch(BSTR* pVal) { return CopyOut(pVal, m_wcBrunch); }

STDMETHODIMP IBaseComponentImpl::put_Name(BSTR newVal) {
  CopyName(m_wcName, newVal);
  return S_OK;
}

STDMETHODIMP IBaseComponentImpl::put_Brunch(BSTR newVal) {
  CopyName(m_wcBrunch, newVal);
  return S_OK;
}

// Holds a reference to the owner's IUnknown, and takes it before dropping the old one, so setting
// the same owner again cannot destroy it in between. If the query fails, the old owner is gone all
// the same and the error is returned.
STDMETHODIMP IBaseComponentImpl::put_Owner(IUnknown* newVal) {
  IUnknown* previous = m_pOwner;
  m_pOwner = nullptr;
  HRESULT hr =
      newVal ? newVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pOwner)) : S_OK;
  if (previous) previous->Release();
  return hr;
}

// Having no owner is not an error: the result is null with S_OK. Otherwise the caller receives its
// own reference and must release it.
STDMETHODIMP IBaseComponentImpl::get_Owner(IUnknown** pVal) {
  if (!pVal) return E_FAIL;
  *pVal = nullptr;
  return m_pOwner ? m_pOwner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal)) : S_OK;
}

// A null branch counts as an empty one. A component on branch "A" is concerned by "A" and "All",
// not by "B" or null; one whose own branch is "All" is concerned by every branch. The comparison
// is case-sensitive.
bool IBaseComponentImpl::Concerns(const WCHAR* branch) const {
  static constexpr std::u16string_view kAll = u"All";
  std::u16string_view given = branch ? branch : u"";
  return given == m_wcBrunch || kAll == m_wcBrunch || given == kAll;
}
