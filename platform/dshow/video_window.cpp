/*
 * Creates a Win32 window for a C++ object, routes its messages back to that object, and lets
 * callers reparent, place and configure it through IVideoWindow. PrepareWindow hands the object's
 * address to the new window; WindowProc stores it at WM_NCCREATE and calls OnReceiveMessage from
 * then on, where the control layer copies input to a drain window before the base handles it.
 * DoneWithWindow cuts that link before it destroys the window. The position, owner and foreground
 * calls act on the handle PrepareWindow made, so it has to run first, and they hold the interface
 * lock while they do.
 */
#include "dshow/video_window.h"

namespace {

bool Between(UINT message, UINT first, UINT last) { return message >= first && message <= last; }

// The input a control window passes on to its drain.
bool DrainsTo(UINT message) {
  // Each range is inclusive and relies on the numeric order of the message codes. WM_MOUSEWHEEL
  // (0x020A) lies just past WM_MBUTTONDBLCLK (0x0209), so it is not passed on.
  return Between(message, WM_KEYDOWN, WM_SYSDEADCHAR) ||
         Between(message, WM_MOUSEMOVE, WM_MBUTTONDBLCLK) ||
         Between(message, WM_NCMOUSEMOVE, WM_NCMBUTTONDBLCLK) || message == WM_MOUSEACTIVATE;
}

// The styles put_Owner strips from an owned window and gives back, as far as the window was made
// with them, when the owner goes.
constexpr DWORD kFrameStyles = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;

}  // namespace

CBaseWindow::CBaseWindow(BOOL doGetDC) : m_bDoGetDC(doGetDC) {}

// The qualified call states what happens in a destructor anyway: an override of DoneWithWindow in
// a derived class is not reached, so such a class must do its own cleanup earlier.
CBaseWindow::~CBaseWindow() { CBaseWindow::DoneWithWindow(); }

HRESULT CBaseWindow::PrepareWindow() {
  if (m_hwnd) return S_FALSE;
  DWORD classStyles = 0, windowStyles = 0, windowStylesEx = 0;
  LPCSTR name = GetClassWindowStyles(&classStyles, &windowStyles, &windowStylesEx);
  WNDCLASSA windowClass{};
  // A class name is registered once; a second window of the same name reuses the class, and its
  // classStyles are then ignored.
  if (!GetClassInfoA(m_hInstance, name, &windowClass)) {
    windowClass.style = classStyles;
    windowClass.lpfnWndProc = &CBaseWindow::WindowProc;
    windowClass.hInstance = m_hInstance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = name;
    if (!RegisterClassA(&windowClass)) return E_FAIL;
  }
  const RECT r = GetDefaultRect();
  // Keeps the styles as asked for, WS_VISIBLE included, while the window itself is created without
  // that bit and stays hidden until shown.
  m_WindowStyles = windowStyles;
  // Messages sent during creation reach OnReceiveMessage before m_hwnd is assigned, so handlers
  // should use their window argument rather than the member.
  m_hwnd = CreateWindowExA(windowStylesEx, name, name, windowStyles & ~WS_VISIBLE, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, 0, 0, m_hInstance, this);
  if (m_hwnd == 0) return E_FAIL;
  if (m_bDoGetDC) {
    m_hdc = GetDC(m_hwnd);
    m_MemoryDC = CreateCompatibleDC(m_hdc);
  }
  return S_OK;
}

HRESULT CBaseWindow::DoneWithWindow() {
  if (m_hwnd == 0) return S_FALSE;
  // The DCs go first, because ReleaseDC needs the window they came from.
  if (m_MemoryDC) DeleteDC(m_MemoryDC);
  if (m_hdc) ReleaseDC(m_hwnd, m_hdc);
  SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, 0);  // no more calls into this object
  DestroyWindow(m_hwnd);
  m_hwnd = 0, m_hdc = 0, m_MemoryDC = 0;
  m_bActivated = FALSE;
  return S_OK;
}

LRESULT CBaseWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, LONG_PTR(create->lpCreateParams));
  }
  // Null before WM_NCCREATE has stored the object and again after DoneWithWindow has cleared it;
  // such messages get the default handling.
  auto* self = reinterpret_cast<CBaseWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  return self ? self->OnReceiveMessage(window, message, wParam, lParam)
              : DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CBaseWindow::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The client size arrives packed in lParam, width in the low word. An override that does not
  // pass WM_SIZE on leaves m_Width and m_Height stale.
  if (message == WM_SIZE) m_Width = LOWORD(lParam), m_Height = HIWORD(lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

HRESULT CBaseWindow::ActivateWindow() {
  if (m_bActivated) return S_FALSE;
  m_bActivated = TRUE;
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

HRESULT CBaseWindow::InactivateWindow() {
  if (!m_bActivated) return S_FALSE;
  m_bActivated = FALSE;
  return S_OK;
}

void CBaseWindow::PerformanceAlignWindow() {
  RECT window, client;
  POINT origin{0, 0};
  if (!GetWindowRect(m_hwnd, &window) || !GetClientRect(m_hwnd, &client) ||
      !ClientToScreen(m_hwnd, &origin))
    return;
  // The low two bits are the distance to the next lower multiple of 4: a client area starting at x
  // = 103 gives 3 and moves left to 100. For -5 it is also 3, giving -8.
  const LONG shift = origin.x & 3;
  if (shift == 0) return;
  POINT corner{window.left - shift, window.top};
  // SetWindowPos takes a child's position in its parent's client area, so the screen corner is
  // converted for a child only.
  if (HWND parent = (GetWindowLongA(m_hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(m_hwnd) : 0)
    ScreenToClient(parent, &corner);
  SetWindowPos(m_hwnd, 0, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT CBaseWindow::DoShowWindow(LONG showCommand) {
  // ShowWindow returns whether the window was visible before, not success, so the result is not
  // turned into an error.
  ShowWindow(m_hwnd, int(showCommand));
  return S_OK;
}

void CBaseWindow::DoSetWindowForeground(BOOL focus) {
  SetForegroundWindow(m_hwnd);
  if (focus) SetFocus(m_hwnd);
}

// A lock passed in is only pointed to and must outlive this object. The window is not created
// here; that is left to PrepareWindow.
CBaseControlWindow::CBaseControlWindow(CCritSec* interfaceLock, const char* name, IUnknown* outer,
                                       HRESULT* phr)
    : CUnknown(name, outer, phr), m_pInterfaceLock(interfaceLock ? interfaceLock : &m_OwnLock) {}

STDMETHODIMP CBaseControlWindow::NonDelegatingQueryInterface(REFIID iid, void** object) {
  // IDispatch is answered through IVideoWindow, which derives from it, so both identifiers yield
  // the same pointer.
  if (iid == IID_IVideoWindow || iid == IID_IDispatch)
    return GetInterface(static_cast<IVideoWindow*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

LRESULT CBaseControlWindow::OnReceiveMessage(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  // InSendMessage is true while a message sent by another thread is being handled; such a message
  // is not copied to the drain.
  if (m_hwndDrain && DrainsTo(message) && !InSendMessage())
    PostMessageA(m_hwndDrain, message, wParam, lParam);
  return CBaseWindow::OnReceiveMessage(window, message, wParam, lParam);
}

STDMETHODIMP CBaseControlWindow::put_Owner(OAHWND owner) {
  CAutoLock hold(m_pInterfaceLock);
  const HWND window = HWND(owner);
  if (window && !IsWindow(window)) return E_INVALIDARG;
  const DWORD style = DWORD(GetWindowLongA(m_hwnd, GWL_STYLE));
  // Starts from the current style, so bits such as WS_VISIBLE survive the change. WS_POPUP has to
  // go when WS_CHILD comes, as the two exclude each other.
  const DWORD wanted =
      window ? (style & ~kFrameStyles) | WS_CHILD | WS_CLIPSIBLINGS
             : (style & ~(WS_CHILD | WS_CLIPSIBLINGS)) | (m_WindowStyles & kFrameStyles);
  if (!window) SetParent(m_hwnd, 0);  // the old parent leaves while the window is a child
  // WS_CHILD is set before SetParent attaches the window and cleared only after SetParent has
  // detached it, which is the order Windows asks for.
  SetWindowLongA(m_hwnd, GWL_STYLE, LONG(wanted));
  if (window) SetParent(m_hwnd, window);
  m_hwndOwner = window;
  return S_OK;
}

STDMETHODIMP CBaseControlWindow::put_MessageDrain(OAHWND drain) {
  CAutoLock hold(m_pInterfaceLock);
  m_hwndDrain = HWND(drain);
  return S_OK;
}

HRESULT CBaseControlWindow::Place(RECT* rect) {
  if (!GetWindowRect(m_hwnd, rect)) return E_UNEXPECTED;
  if (!(GetWindowLongA(m_hwnd, GWL_STYLE) & WS_CHILD)) return S_OK;
  POINT corner{rect->left, rect->top};
  // Only the corner is converted and the size is kept: a window at (130, 90) to (450, 330) in a
  // parent whose client area starts at (100, 50) becomes (30, 40) to (350, 280).
  ScreenToClient(GetParent(m_hwnd), &corner);
  *rect = RECT{corner.x, corner.y, corner.x + rect->right - rect->left,
               corner.y + rect->bottom - rect->top};
  return S_OK;
}

STDMETHODIMP CBaseControlWindow::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  CAutoLock hold(m_pInterfaceLock);
  // Zero sizes are allowed. The position is read as client coordinates of the parent for a child,
  // which matches what Place reports.
  if (width < 0 || height < 0) return E_INVALIDARG;
  return SetWindowPos(m_hwnd, 0, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE)
             ? S_OK
             : E_UNEXPECTED;
}

STDMETHODIMP CBaseControlWindow::GetWindowPosition(LONG* left, LONG* top, LONG* width,
                                                   LONG* height) {
  if (!left || !top || !width || !height) return E_POINTER;
  CAutoLock hold(m_pInterfaceLock);
  RECT r;
  HRESULT placed = Place(&r);
  if (FAILED(placed)) return placed;
  *left = r.left, *top = r.top, *width = r.right - r.left, *height = r.bottom - r.top;
  return S_OK;
}

// Takes no lock itself, since GetWindowPosition does. The index must be 0 to 3, and the caller's
// value is left alone on failure.
HRESULT CBaseControlWindow::PlaceField(LONG* value, size_t index) {
  if (!value) return E_POINTER;
  LONG place[4];
  HRESULT got = GetWindowPosition(&place[0], &place[1], &place[2], &place[3]);
  if (SUCCEEDED(got)) *value = place[index];
  return got;
}

HRESULT CBaseControlWindow::PutFlag(LONG value, BOOL* flag) {
  // Automation booleans are -1 and 0, so a plain TRUE (1) is refused.
  if (value != OATRUE && value != OAFALSE) return E_INVALIDARG;
  CAutoLock hold(m_pInterfaceLock);
  *flag = value == OATRUE;
  return S_OK;
}

// The flag comes by reference so that it is read under the lock, not copied before the lock is
// taken.
HRESULT CBaseControlWindow::GetFlag(LONG* value, const BOOL& flag) {
  if (!value) return E_POINTER;
  CAutoLock hold(m_pInterfaceLock);
  *value = flag ? OATRUE : OAFALSE;
  return S_OK;
}

STDMETHODIMP CBaseControlWindow::get_Left(LONG* left) { return PlaceField(left, 0); }
STDMETHODIMP CBaseControlWindow::get_Top(LONG* top) { return PlaceField(top, 1); }
STDMETHODIMP CBaseControlWindow::get_Width(LONG* width) { return PlaceField(width, 2); }
STDMETHODIMP CBaseControlWindow::get_Height(LONG* height) { return PlaceField(height, 3); }
STDMETHODIMP CBaseControlWindow::put_AutoShow(LONG autoShow) {
  return PutFlag(autoShow, &m_bAutoShow);
}
STDMETHODIMP CBaseControlWindow::get_AutoShow(LONG* autoShow) {
  return GetFlag(autoShow, m_bAutoShow);
}
// Only stores the flag, which IsCursorHidden and IsCursorHiddenNow report; the cursor itself is
// not touched here.
STDMETHODIMP CBaseControlWindow::HideCursor(LONG hide) { return PutFlag(hide, &m_bCursorHidden); }
STDMETHODIMP CBaseControlWindow::IsCursorHidden(LONG* hidden) {
  return GetFlag(hidden, m_bCursorHidden);
}

STDMETHODIMP CBaseControlWindow::SetWindowForeground(LONG focus) {
  if (focus != OATRUE && focus != OAFALSE) return E_INVALIDARG;
  CAutoLock hold(m_pInterfaceLock);
  DoSetWindowForeground(focus == OATRUE);
  return S_OK;
}
