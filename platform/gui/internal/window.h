// Windows and window classes (internal). Every field of a window changes only under
// WindowLock(); a window's procedure is never called with that lock held.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/user.h"
#include "win32/handles.h"

namespace gui {

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int windowExtra = 0;
  HINSTANCE instance = nullptr;
  HBRUSH background = 0;
  HCURSOR cursor = 0;
};

class WindowObject : public Kr4Object {
 public:
  HWND handle = 0;
  DWORD thread = 0;
  std::shared_ptr<const WindowClass> windowClass;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};      // in the parent's client area for a child, else on the desktop
  HWND parent = 0;  // children only
  HWND owner = 0;   // top-level windows only
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  std::string text;
  bool visible = false;
  bool needsPaint = false;
  bool needsErase = false;
  bool destroying = false;
};

// The class of that name (or atom), preferring the module's own; null with
// ERROR_CLASS_DOES_NOT_EXIST.
std::shared_ptr<const WindowClass> FindClass(LPCSTR name, HINSTANCE instance);

std::mutex& WindowLock();
// Every live window by handle; WindowLock() held.
std::map<HWND, std::shared_ptr<WindowObject>>& Windows();
// The live window, or null with ERROR_INVALID_WINDOW_HANDLE; takes WindowLock().
std::shared_ptr<WindowObject> FindWindow(HWND window);
// With WindowLock() held.
std::shared_ptr<WindowObject> FindLocked(HWND window);

// Geometry on the desktop, WindowLock() held.
RECT ScreenWindowRect(const WindowObject& window);
RECT ScreenClientRect(const WindowObject& window);
// What a DC of the window may draw on: its client area (or whole window) cut by its
// ancestors' client areas; empty while it or an ancestor is hidden.
RECT VisibleArea(const WindowObject& window, bool whole);

// Calls the window's procedure on this thread (no lock held); 0 for a window that is gone.
LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sends on the window's own thread, posts to another thread's window: how the layer
// raises notifications so that no thread waits for another.
void Notify(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Destroys the thread's windows without messages (the thread ends).
void DropThreadWindows(DWORD thread);
// The thread's first window that needs painting and passes the filter (0: none).
HWND WindowToPaint(DWORD thread, HWND filter);

}  // namespace gui
