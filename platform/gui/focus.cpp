// Foreground, activation, focus and the cursor: recorded for the process.
#include <mutex>

#include "gui/internal/window.h"
#include "win32/handles.h"

namespace gui {

namespace {

// One set of values for the whole process, guarded by the one lock. The window slots are 0 when no
// window holds that role.
struct Focus {
  std::mutex lock;
  HWND foreground = 0;
  HWND active = 0;
  HWND focus = 0;
  HCURSOR cursor = 0;
  int cursorCount = 0;
  POINT cursorPos{};
};

Focus& TheFocus() {
  // Allocated once and never deleted, so it stays usable by code that runs during static
  // destruction at exit.
  static Focus& focus = *new Focus;
  return focus;
}

// Makes the window active (and foreground when asked); the previous active window.
HWND Activate(HWND window, bool foreground) {
  // Null is allowed and leaves no window active. A stale handle changes nothing and gives 0, the
  // same answer as when no window was active before.
  if (window && !IsWindow(window)) return 0;
  Focus& f = TheFocus();
  HWND previous;
  {
    // The block ends the lock before Notify runs. A handler that calls back into GetActiveWindow
    // or SetFocus takes the same non-recursive mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> hold(f.lock);
    previous = f.active;
    f.active = window;
    if (foreground) f.foreground = window;
  }
  // Activating the window that is already active sends nothing, though the foreground slot may
  // still have changed. Otherwise the old window hears first, and each message names the other
  // window.
  if (previous != window) {
    if (previous) Notify(previous, WM_ACTIVATE, WA_INACTIVE, LPARAM(window));
    if (window) Notify(window, WM_ACTIVATE, WA_ACTIVE, LPARAM(previous));
  }
  return previous;
}

class CursorObject : public Kr4Object {};

}  // namespace

void ForgetActivation(HWND window) {
  Focus& f = TheFocus();
  std::lock_guard<std::mutex> hold(f.lock);
  // Clears each slot that still names the window, so the getters stop returning it. No messages
  // are sent.
  for (HWND* slot : {&f.foreground, &f.active, &f.focus})
    if (*slot == window) *slot = 0;
}

}  // namespace gui

using gui::TheFocus;

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> hold(TheFocus().lock);
  return TheFocus().foreground;
}

BOOL SetForegroundWindow(HWND window) {
  if (!IsWindow(window)) return FALSE;
  gui::Activate(window, true);
  return TRUE;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> hold(TheFocus().lock);
  return TheFocus().active;
}

HWND SetActiveWindow(HWND window) { return gui::Activate(window, false); }

BOOL BringWindowToTop(HWND window) { return IsWindow(window); }

HWND GetFocus() {
  std::lock_guard<std::mutex> hold(TheFocus().lock);
  return TheFocus().focus;
}

HWND SetFocus(HWND window) {
  if (window && !IsWindow(window)) return 0;
  // Same order as in Activate: swap under the lock, release it, then tell the loser before the
  // winner. The active window is left as it is.
  HWND previous;
  {
    std::lock_guard<std::mutex> hold(TheFocus().lock);
    previous = TheFocus().focus;
    TheFocus().focus = window;
  }
  if (previous != window) {
    if (previous) gui::Notify(previous, WM_KILLFOCUS, WPARAM(window), 0);
    if (window) gui::Notify(window, WM_SETFOCUS, WPARAM(previous), 0);
  }
  return previous;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> hold(TheFocus().lock);
  HCURSOR previous = TheFocus().cursor;
  TheFocus().cursor = cursor;
  return previous;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> hold(TheFocus().lock);
  return TheFocus().cursor;
}

int ShowCursor(BOOL show) {
  std::lock_guard<std::mutex> hold(TheFocus().lock);
  // A running count, not a flag: after two hides from 0 it stands at -2, and two shows bring it
  // back.
  return TheFocus().cursorCount += show ? 1 : -1;
}

BOOL GetCursorPos(LPPOINT point) {
  if (point == nullptr) return FALSE;
  std::lock_guard<std::mutex> hold(TheFocus().lock);
  *point = TheFocus().cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> hold(TheFocus().lock);
  TheFocus().cursorPos = POINT{x, y};
  return TRUE;
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR) {
  // Created on the first call and shared by all later ones; both arguments are ignored, so every
  // request gets the same handle.
  static const HCURSOR arrow = Kr4CreateHandle(std::make_shared<gui::CursorObject>());
  return arrow;
}
