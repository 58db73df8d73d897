// The video-window base classes: a window made and served for a C++ object
// (CBaseWindow) and the IVideoWindow control of it (CBaseControlWindow), as far as a
// preview window uses them. IVideoWindow methods outside that answer E_NOTIMPL.
#pragma once

#include "com/bstr.h"
#include "com/dispatch.h"
#include "dshow/base.h"
#include "gui/gdi.h"
#include "gui/user.h"

typedef LONG_PTR OAHWND;
#define OATRUE (-1)
#define OAFALSE 0

DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);

struct IVideoWindow : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE put_Caption(BSTR caption) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Caption(BSTR* caption) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_WindowStyle(LONG style) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowStyle(LONG* style) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_WindowStyleEx(LONG style) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowStyleEx(LONG* style) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AutoShow(LONG autoShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AutoShow(LONG* autoShow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_WindowState(LONG state) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowState(LONG* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BackgroundPalette(LONG palette) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BackgroundPalette(LONG* palette) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Visible(LONG visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Visible(LONG* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Left(LONG left) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Left(LONG* left) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Width(LONG width) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Width(LONG* width) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Top(LONG top) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Top(LONG* top) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Height(LONG height) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Owner(OAHWND owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Owner(OAHWND* owner) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MessageDrain(OAHWND* drain) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BorderColor(LONG* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BorderColor(LONG color) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FullScreenMode(LONG* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FullScreenMode(LONG mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetWindowForeground(LONG focus) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyOwnerMessage(OAHWND window, LONG message, LONG_PTR wParam,
                                                       LONG_PTR lParam) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetWindowPosition(LONG left, LONG top, LONG width,
                                                      LONG height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWindowPosition(LONG* left, LONG* top, LONG* width,
                                                      LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMinIdealImageSize(LONG* width, LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxIdealImageSize(LONG* width, LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRestorePosition(LONG* left, LONG* top, LONG* width,
                                                       LONG* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE HideCursor(LONG hide) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCursorHidden(LONG* hidden) = 0;
};
KR4_INTERFACE_ID(IVideoWindow, IID_IVideoWindow)

// A window whose messages go to OnReceiveMessage of the object that made it. The window
// belongs to the thread that calls PrepareWindow (as a rule the constructor of the
// derived class), which must serve its messages.
class CBaseWindow {
 public:
  // With doGetDC, the window's DC and a memory DC compatible with it are kept.
  explicit CBaseWindow(BOOL doGetDC = TRUE);
  virtual ~CBaseWindow();
  CBaseWindow(const CBaseWindow&) = delete;
  CBaseWindow& operator=(const CBaseWindow&) = delete;

  // Registers the class the derived class names and creates the window, hidden, at
  // GetDefaultRect (desktop coordinates).
  virtual HRESULT PrepareWindow();
  // Destroys the window and its DCs; S_FALSE when there is none.
  virtual HRESULT DoneWithWindow();
  // The class name, with the class, window and extended window styles.
  virtual LPCSTR GetClassWindowStyles(DWORD* classStyles, DWORD* windowStyles,
                                      DWORD* windowStylesEx) = 0;
  virtual RECT GetDefaultRect() { return RECT{0, 0, 320, 240}; }
  // Everything the window receives; the default keeps the size and leaves the rest to
  // DefWindowProc.
  virtual LRESULT OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Marks the window in use and has it repainted; S_FALSE when it already was.
  HRESULT ActivateWindow();
  HRESULT InactivateWindow();
  // Moves the window so that its client area starts on a multiple of 4 pixels.
  void PerformanceAlignWindow();
  HRESULT DoShowWindow(LONG showCommand);
  // Foreground and active; with focus, the keyboard focus too.
  void DoSetWindowForeground(BOOL focus);

  HWND GetWindowHWND() const { return m_hwnd; }
  HDC GetWindowHDC() const { return m_hdc; }
  HDC GetMemoryHDC() const { return m_MemoryDC; }
  BOOL IsActivated() const { return m_bActivated; }

 protected:
  HINSTANCE m_hInstance = nullptr;
  HWND m_hwnd = 0;
  HDC m_hdc = 0;
  HDC m_MemoryDC = 0;
  LONG m_Width = 0;  // of the client area
  LONG m_Height = 0;
  BOOL m_bActivated = FALSE;
  DWORD m_WindowStyles = 0;  // as the window was made
  const BOOL m_bDoGetDC;

 private:
  static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

// IVideoWindow on a CBaseWindow: owner, message drain, position, auto-show, cursor
// hiding and foreground. Calls take the interface lock (the object's own when none is
// given).
class CBaseControlWindow : public CUnknown,
                           public Kr4DispatchImpl<IVideoWindow>,
                           public CBaseWindow {
 public:
  CBaseControlWindow(CCritSec* interfaceLock, const char* name, IUnknown* outer,
                     HRESULT* phr = nullptr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // Keyboard, mouse and non-client mouse messages and WM_MOUSEACTIVATE are posted on
  // to the drain, unless another thread sent them; then the base handles them.
  LRESULT OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // An owner makes the window its child (WS_CHILD | WS_CLIPSIBLINGS); none makes it a
  // top-level window with its own styles again.
  STDMETHODIMP put_Owner(OAHWND owner) override;
  STDMETHODIMP put_MessageDrain(OAHWND drain) override;
  // Positions are in the owner's client area, or on the desktop without an owner.
  STDMETHODIMP SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  STDMETHODIMP GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  STDMETHODIMP get_Left(LONG* left) override;
  STDMETHODIMP get_Top(LONG* top) override;
  STDMETHODIMP get_Width(LONG* width) override;
  STDMETHODIMP get_Height(LONG* height) override;
  STDMETHODIMP put_AutoShow(LONG autoShow) override;
  STDMETHODIMP get_AutoShow(LONG* autoShow) override;
  STDMETHODIMP HideCursor(LONG hide) override;
  STDMETHODIMP IsCursorHidden(LONG* hidden) override;
  STDMETHODIMP SetWindowForeground(LONG focus) override;

  STDMETHODIMP put_Caption(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Caption(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowStyle(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowStyle(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowStyleEx(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowStyleEx(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowState(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowState(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_BackgroundPalette(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_BackgroundPalette(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Visible(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Visible(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Left(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP put_Width(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP put_Top(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP put_Height(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Owner(OAHWND*) override { return E_NOTIMPL; }
  STDMETHODIMP get_MessageDrain(OAHWND*) override { return E_NOTIMPL; }
  STDMETHODIMP get_BorderColor(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_BorderColor(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_FullScreenMode(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_FullScreenMode(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetMinIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetRestorePosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }

  BOOL IsAutoShowEnabled() const { return m_bAutoShow; }
  BOOL IsCursorHiddenNow() const { return m_bCursorHidden; }
  HWND GetOwnerWindow() const { return m_hwndOwner; }

 protected:
  HWND m_hwndOwner = 0;
  HWND m_hwndDrain = 0;
  BOOL m_bAutoShow = TRUE;
  BOOL m_bCursorHidden = FALSE;
  CCritSec* m_pInterfaceLock;

 private:
  // The window's rectangle in its owner's client area (or on the desktop).
  HRESULT Place(RECT* rect);
  // One of GetWindowPosition's four values (left, top, width, height).
  HRESULT PlaceField(LONG* value, size_t index);
  // An OATRUE/OAFALSE property kept in a flag.
  HRESULT PutFlag(LONG value, BOOL* flag);
  HRESULT GetFlag(LONG* value, const BOOL& flag);
  CCritSec m_OwnLock;
};
