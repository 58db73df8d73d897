// The preview's window: a control window of the video-window base classes, class
// "KALEM Video Renderer", made hidden at 352 x 288 on the constructing thread.
#pragma once

#include "dshow/video_window.h"

class CVideoWindow : public CBaseControlWindow {
 public:
  CVideoWindow(HINSTANCE instance, HRESULT* phr);
  ~CVideoWindow() override;

  LPCSTR GetClassWindowStyles(DWORD* classStyles, DWORD* windowStyles,
                              DWORD* windowStylesEx) override;
  RECT GetDefaultRect() override { return RECT{0, 0, 352, 288}; }
  LRESULT OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
};
