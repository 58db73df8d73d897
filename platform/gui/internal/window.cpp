/*
 * Keeps the table of live windows, works out where they lie on the desktop, and calls their
 * procedures. Lookups and geometry run under WindowLock(), and the position of a child is found by
 * climbing its chain of parents. The lock is a plain mutex that a thread cannot take twice, so
 * FindWindow, CallProc, Notify, DropThreadWindows and WindowToPaint must be called without it.
 */
#include "gui/internal/window.h"

#include <algorithm>

#include "gui/internal/desktop.h"
#include "gui/internal/queue.h"
#include "win32/error.h"
#include "win32/thread.h"

namespace gui {

namespace {

// Frame and caption sizes of a style: left/top/right/bottom insets of the client area.
RECT Insets(DWORD style) {
  LONG frame = (style & WS_THICKFRAME)               ? GetSystemMetrics(SM_CXFRAME)
               : (style & (WS_BORDER | WS_DLGFRAME)) ? 1
                                                     : 0;
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; one alone gives
  // only the 1-pixel frame.
  LONG caption = (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
  return RECT{frame, frame + caption, frame, frame};
}

}  // namespace

std::mutex& WindowLock() {
  // Allocated once and never destroyed, so that threads or static destructors still running at
  // exit can use it. The table below is kept the same way.
  static std::mutex& lock = *new std::mutex;
  return lock;
}

std::map<HWND, std::shared_ptr<WindowObject>>& Windows() {
  static auto& windows = *new std::map<HWND, std::shared_ptr<WindowObject>>;
  return windows;
}

std::shared_ptr<WindowObject> FindLocked(HWND window) {
  auto found = Windows().find(window);
  if (found != Windows().end()) return found->second;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

std::shared_ptr<WindowObject> FindWindow(HWND window) {
  std::lock_guard<std::mutex> hold(WindowLock());
  return FindLocked(window);
}

// Recurses with ScreenClientRect, one parent a round. A child at left 10 in a parent whose client
// area starts at x 103 lies at x 113. A window whose parent is not found keeps its own rectangle.
RECT ScreenWindowRect(const WindowObject& window) {
  RECT r = window.rect;
  std::shared_ptr<WindowObject> parent = window.parent ? FindLocked(window.parent) : nullptr;
  if (!parent) return r;
  RECT client = ScreenClientRect(*parent);
  return RECT{r.left + client.left, r.top + client.top, r.right + client.left,
              r.bottom + client.top};
}

RECT ScreenClientRect(const WindowObject& window) {
  RECT r = ScreenWindowRect(window);
  RECT in = Insets(window.style);
  RECT client{r.left + in.left, r.top + in.top, r.right - in.right, r.bottom - in.bottom};
  // A window smaller than its frame gets an empty client area rather than an inverted one.
  if (client.right < client.left) client.right = client.left;
  if (client.bottom < client.top) client.bottom = client.top;
  return client;
}

RECT VisibleArea(const WindowObject& window, bool whole) {
  RECT area = whole ? ScreenWindowRect(window) : ScreenClientRect(window);
  if (!window.visible) return RECT{};
  // Each ancestor can only shrink the area, so a child never draws outside any of them, and one
  // hidden ancestor empties it.
  for (HWND up = window.parent; up;) {
    std::shared_ptr<WindowObject> parent = FindLocked(up);
    if (!parent || !parent->visible || !Intersect(area, ScreenClientRect(*parent), &area))
      return RECT{};
    up = parent->parent;
  }
  Intersect(area, Desktop::Get().Bounds(), &area);
  return area;
}

LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> object = FindLocked(window);
    if (!object) return 0;
    // The pointer is copied under the lock and called after it is released, because a procedure
    // may call back into functions that take the lock.
    proc = object->proc;
  }
  return proc ? proc(window, message, wParam, lParam)
              : DefWindowProcA(window, message, wParam, lParam);
}

void Notify(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<WindowObject> object = FindWindow(window);
  if (!object) return;
  if (object->thread == GetCurrentThreadId()) CallProc(window, message, wParam, lParam);
  else PostMessageA(window, message, wParam, lParam);
}

void DropThreadWindows(DWORD thread) {
  std::vector<HWND> handles;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    auto& windows = Windows();
    // erase returns the next entry, which keeps the walk valid. The handles are closed only after
    // the lock is released.
    for (auto it = windows.begin(); it != windows.end();) {
      if (it->second->thread == thread) {
        handles.push_back(it->first);
        it = windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HWND handle : handles) CloseHandle(handle);
}

HWND WindowToPaint(DWORD thread, HWND filter) {
  std::lock_guard<std::mutex> hold(WindowLock());
  // The lowest handle wins, whatever the windows' order on screen. Nothing is unmarked here, so
  // the same window is returned until it is painted or validated.
  for (const auto& [handle, window] : Windows())
    if (window->thread == thread && window->needsPaint && (filter == 0 || filter == handle))
      return handle;
  return 0;
}

}  // namespace gui
