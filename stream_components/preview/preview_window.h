// The previews' hold on their video window (video_window.h), kept apart from the DirectShow
// base classes so the previews can use the component framework's names alongside it. The
// window is made hidden on the constructing thread and destroyed with the holder.
#pragma once

#include "gui/types.h"
#include "win32/types.h"

class CVideoWindow;

// The window rectangle of the parent, or of the desktop without one.
RECT ParentWindowRect(HWND parent);

class PreviewWindow {
 public:
  explicit PreviewWindow(HINSTANCE instance);
  ~PreviewWindow();
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  HWND Handle() const;
  HDC Dc() const;
  HDC MemoryDc() const;
  // Makes the window the parent's child and message drain and places it: a target of zero
  // size fills the parent (the desktop without one). With captionFix a parent with a system
  // menu loses its caption.
  void Place(HWND parent, RECT target, bool captionFix);
  // In the parent's client area (on the desktop without a parent).
  bool Position(LONG* left, LONG* top, LONG* width, LONG* height) const;
  void Move(LONG left, LONG top, LONG width, LONG height);
  void ShowWithoutActivation();
  // Marks the window in use and, with automatic showing on, aligns, shows and raises it.
  void Activate();

 private:
  CVideoWindow* window_;
};
