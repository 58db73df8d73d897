/*
 * Implements the video window on the DirectShow base classes, together with the holder through
 * which the previews use it. The holder owns one reference and forwards its calls. Placing and
 * showing are separate: Place sets parent and rectangle, and Activate later brings the window into
 * view. Messages the window does not settle itself go on to the base class.
 */
#include "stream_components/preview/video_window.h"

#include "stream_components/preview/preview_window.h"

CVideoWindow::CVideoWindow(HINSTANCE instance, HRESULT* phr)
    : CBaseControlWindow(nullptr, "KALEM Video Renderer", nullptr, phr) {
  // Set before PrepareWindow, which needs the instance to register the class and create the
  // window.
  m_hInstance = instance;
  const HRESULT hr = PrepareWindow();
  if (phr && FAILED(hr)) *phr = hr;
}

// The window has to go while this class still exists, because destroying it sends messages that
// arrive in OnReceiveMessage.
CVideoWindow::~CVideoWindow() { DoneWithWindow(); }

LPCSTR CVideoWindow::GetClassWindowStyles(DWORD* classStyles, DWORD* windowStyles,
                                          DWORD* windowStylesEx) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  *classStyles = CS_VREDRAW | CS_HREDRAW | CS_BYTEALIGNCLIENT;
  *windowStyles = WS_POPUP | WS_CLIPCHILDREN;
  // Systems outside the NT family draw the popup with a caption to drag it by.
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) *windowStyles |= WS_CAPTION;
  *windowStylesEx = 0;
  return "KALEM Video Renderer";
}

LRESULT CVideoWindow::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window, &client);
      // Black fills whatever the picture leaves uncovered, such as the border around a centred
      // one.
      FillRect(HDC(wParam), &client, HBRUSH(GetStockObject(BLACK_BRUSH)));
      return 0;
    }
    case WM_CLOSE:  // the render owns the window: closing only hides it
      ShowWindow(window, SW_HIDE);
      return 1;
    case WM_NCHITTEST: {
      // Without an owner the picture itself drags the window.
      const LRESULT hit = CBaseControlWindow::OnReceiveMessage(window, message, wParam, lParam);
      return !m_hwndOwner && hit == HTCLIENT ? HTCAPTION : hit;
    }
    case WM_SETCURSOR:
      if (!m_bCursorHidden) break;
      // Returning 1 ends the handling here; otherwise the default handling would set the class
      // cursor again.
      SetCursor(0);
      return 1;
    case WM_DISPLAYCHANGE:
      return 0;
    default:
      break;
  }
  return CBaseControlWindow::OnReceiveMessage(window, message, wParam, lParam);
}

RECT ParentWindowRect(HWND parent) {
  RECT rect{};
  GetWindowRect(parent ? parent : GetDesktopWindow(), &rect);
  return rect;
}

PreviewWindow::PreviewWindow(HINSTANCE instance) : window_(new CVideoWindow(instance, nullptr)) {
  // Objects of the base classes start with a count of zero. This reference is the holder's own,
  // and its destructor gives it back instead of deleting the object.
  window_->NonDelegatingAddRef();
}

PreviewWindow::~PreviewWindow() { window_->NonDelegatingRelease(); }

HWND PreviewWindow::Handle() const { return window_->GetWindowHWND(); }
HDC PreviewWindow::Dc() const { return window_->GetWindowHDC(); }
HDC PreviewWindow::MemoryDc() const { return window_->GetMemoryHDC(); }

void PreviewWindow::Place(HWND parent, RECT target, bool captionFix) {
  window_->put_Owner(OAHWND(parent));
  window_->put_MessageDrain(OAHWND(parent));
  RECT outer = ParentWindowRect(parent);
  // With a caption of 20 pixels a target from 0 to 308 becomes 288 high. A target without height
  // is left alone, so the zero-size test below still recognises it and uses the shortened parent
  // instead.
  if (captionFix && parent && (GetWindowLongA(parent, GWL_STYLE) & WS_SYSMENU)) {
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    outer.bottom -= caption;
    if (target.top != target.bottom) target.bottom -= caption;
  }
  const LONG width = target.right - target.left, height = target.bottom - target.top;
  if (width == 0 && height == 0) Move(0, 0, outer.right - outer.left, outer.bottom - outer.top);
  else Move(target.left, target.top, width, height);
}

bool PreviewWindow::Position(LONG* left, LONG* top, LONG* width, LONG* height) const {
  return SUCCEEDED(window_->GetWindowPosition(left, top, width, height));
}

void PreviewWindow::Move(LONG left, LONG top, LONG width, LONG height) {
  window_->SetWindowPosition(left, top, width, height);
}

void PreviewWindow::ShowWithoutActivation() { window_->DoShowWindow(SW_SHOWNOACTIVATE); }

void PreviewWindow::Activate() {
  window_->ActivateWindow();
  // A window that is already visible stays where it is and is not raised again.
  if (!window_->IsAutoShowEnabled() || IsWindowVisible(Handle())) return;
  // Aligned while still hidden, so that it does not jump after it appears.
  window_->PerformanceAlignWindow();
  window_->DoShowWindow(SW_SHOWNORMAL);
  window_->DoSetWindowForeground(FALSE);
}
