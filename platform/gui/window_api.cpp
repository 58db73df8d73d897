// Creating, destroying, placing and describing windows.
#include <algorithm>
#include <cstring>

#include "gui/internal/desktop.h"
#include "gui/internal/queue.h"
#include "gui/internal/window.h"
#include "win32/error.h"
#include "win32/thread.h"

namespace gui {

// focus.cpp: forgets a window that is going away as foreground, active or focus.
void ForgetActivation(HWND window);

namespace {

// The table entry goes first, under the lock, and the handle is closed after the lock is released.
// No message is sent from here; callers do that around it.
void Remove(HWND handle) {
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    Windows().erase(handle);
  }
  CloseHandle(handle);
}

// Climbs the parent links with the window lock held by the caller. CreateWindowExA uses it to pick
// an owner: a popup created with a child button as its parent is owned by the button's top-level
// window, not by the button. A broken chain gives 0.
HWND TopLevelOf(HWND handle) {
  for (std::shared_ptr<WindowObject> w = FindLocked(handle); w; w = FindLocked(w->parent))
    if (!w->parent) return w->handle;
  return 0;
}

// The windows that go with this one: its children and the windows it owns.
std::vector<HWND> Dependents(HWND handle) {
  std::vector<HWND> found;
  std::lock_guard<std::mutex> hold(WindowLock());
  // Handles are copied out so that callers can destroy the windows with the lock free. A listed
  // window may be gone by the time it is used.
  for (const auto& [h, w] : Windows())
    if (w->parent == handle || w->owner == handle) found.push_back(h);
  return found;
}

// The low word holds the event and the high word the child's id: WM_CREATE for id 5 gives
// 0x00050001. An owned window has no parent, so its owner hears nothing.
void NotifyParent(const WindowObject& w, UINT event) {
  if (w.parent && !(w.exStyle & WS_EX_NOPARENTNOTIFY))
    Notify(w.parent, WM_PARENTNOTIFY, MAKEWPARAM(event, w.id), LPARAM(w.handle));
}

// From a thread that does not own the window: it and its dependents are gone at once;
// each owning thread gets WM_DESTROY and WM_NCDESTROY when it next pumps.
void DestroyElsewhere(const std::shared_ptr<WindowObject>& w) {
  // Dependents go first, while this window is still in the table to be notified. Each handle is
  // looked up again because another thread may have removed it since the list was taken.
  for (HWND dependent : Dependents(w->handle)) {
    if (std::shared_ptr<WindowObject> d = FindWindow(dependent)) DestroyElsewhere(d);
  }
  NotifyParent(*w, WM_DESTROY);
  ForgetActivation(w->handle);
  Remove(w->handle);
  std::shared_ptr<ThreadQueue> queue = QueueOf(w->thread);
  if (!queue) return;
  for (UINT message : {WM_DESTROY, WM_NCDESTROY}) {
    // The window has already left the table, so the queued call carries the procedure to run
    // instead of leaving it to be found by handle.
    auto call = std::make_shared<SentCall>();
    *call = SentCall{w->handle, message, 0, 0, w->proc ? w->proc : DefWindowProcA, 0, 0};
    queue->Send(std::move(call));
  }
}

// The client area's corner relative to the parent's client area, or to the desktop without a
// parent. A client area at 130, 80 inside a parent's at 100, 50 gives 30, 30. The caller holds the
// window lock.
POINT ClientOrigin(const WindowObject& w) {
  RECT client = ScreenClientRect(w);
  POINT origin{client.left, client.top};
  if (std::shared_ptr<WindowObject> parent = w.parent ? FindLocked(w.parent) : nullptr) {
    RECT outer = ScreenClientRect(*parent);
    origin.x -= outer.left, origin.y -= outer.top;
  }
  return origin;
}

// Geometry is copied under the lock and the messages go out after its release, so a window
// procedure that calls back into this layer does not meet a lock held here. WM_SIZE precedes
// WM_MOVE, and its lParam packs the client size, not the window size: 640 x 480 is 0x01E00280.
void SendPlacement(HWND handle, bool moved, bool sized) {
  POINT origin{};
  RECT client{};
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> w = FindLocked(handle);
    if (!w) return;
    origin = ClientOrigin(*w);
    client = ScreenClientRect(*w);
  }
  if (sized)
    Notify(handle, WM_SIZE, SIZE_RESTORED,
           MAKELPARAM(client.right - client.left, client.bottom - client.top));
  if (moved) Notify(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// The long value at an index; `wide` picks LONG_PTR over LONG for the extra bytes.
LONG_PTR* Field(WindowObject& w, int index) {
  // Just these two values are plain LONG_PTR fields that can be read and written through an
  // address. ReadLong and WriteLong handle the other known indexes first, and turn a null from
  // here into ERROR_INVALID_PARAMETER.
  switch (index) {
    case GWLP_USERDATA:
      return &w.userData;
    case GWLP_ID:
      return &w.id;
    default:
      return nullptr;
  }
}

bool ReadLong(HWND handle, int index, size_t width, LONG_PTR* value) {
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<WindowObject> w = FindLocked(handle);
  if (!w) return false;
  if (index >= 0) {
    // The whole value must fit: with 8 extra bytes and width 4, index 4 is accepted and index 5 is
    // refused.
    if (size_t(index) + width > w->extra.size()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // A 4-byte value passes through a signed 32-bit variable so that a stored -1 comes back as -1
    // in the wider result. Copying bytes also allows an index that is not aligned.
    int32_t narrow = 0;
    if (width == sizeof(LONG_PTR)) std::memcpy(value, &w->extra[index], width);
    else std::memcpy(&narrow, &w->extra[index], width), *value = narrow;
    return true;
  }
  switch (index) {
    case GWLP_WNDPROC:
      *value = reinterpret_cast<LONG_PTR>(w->proc);
      return true;
    case GWLP_HINSTANCE:
      *value = reinterpret_cast<LONG_PTR>(w->instance);
      return true;
    case GWLP_HWNDPARENT:
      *value = LONG_PTR(w->parent ? w->parent : w->owner);
      return true;
    // Visibility is kept apart from the style bits, so WS_VISIBLE is merged in here and split off
    // again by WriteLong.
    case GWL_STYLE:
      *value = LONG_PTR(w->style | (w->visible ? WS_VISIBLE : 0));
      return true;
    case GWL_EXSTYLE:
      *value = LONG_PTR(w->exStyle);
      return true;
  }
  if (LONG_PTR* field = Field(*w, index)) return *value = *field, true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

bool WriteLong(HWND handle, int index, size_t width, LONG_PTR value) {
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<WindowObject> w = FindLocked(handle);
  if (!w) return false;
  if (index >= 0) {
    int32_t narrow = int32_t(value);
    if (size_t(index) + width > w->extra.size())
      return SetLastError(ERROR_INVALID_PARAMETER), false;
    std::memcpy(&w->extra[index], width == sizeof(LONG_PTR) ? static_cast<void*>(&value) : &narrow,
                width);
    return true;
  }
  switch (index) {
    case GWLP_WNDPROC:
      w->proc = reinterpret_cast<WNDPROC>(value);
      return true;
    case GWLP_HINSTANCE:
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return true;
    // Replaces the link that ReadLong reports. The choice rests on whether a parent is set at this
    // moment, whereas SetParent goes by WS_CHILD.
    case GWLP_HWNDPARENT:
      (w->parent ? w->parent : w->owner) = HWND(value);
      return true;
    case GWL_STYLE:
      // Changes the recorded visibility alone: no WM_SHOWWINDOW, invalidation or activation
      // follows, as it would from ShowWindow.
      w->style = DWORD(value) & ~WS_VISIBLE, w->visible = (DWORD(value) & WS_VISIBLE) != 0;
      return true;
    case GWL_EXSTYLE:
      w->exStyle = DWORD(value);
      return true;
  }
  if (LONG_PTR* field = Field(*w, index)) return *field = value, true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// Moves the point by the client area's desktop position, forwards (1) or back (-1).
BOOL MoveByClient(HWND handle, LPPOINT point, int direction) {
  // With the client area at 100, 50, direction 1 turns 10, 10 into 110, 60 and direction -1 turns
  // it back. On failure the point is left as it was.
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<WindowObject> w = FindLocked(handle);
  if (!w || point == nullptr) return FALSE;
  RECT client = ScreenClientRect(*w);
  point->x += direction * client.left, point->y += direction * client.top;
  return TRUE;
}

// A result of 0 stands for a failed read as well as for a stored 0.
LONG_PTR GetLong(HWND window, int index, size_t width) {
  LONG_PTR value = 0;
  return ReadLong(window, index, width, &value) ? value : 0;
}

LONG_PTR SetLong(HWND window, int index, size_t width, LONG_PTR value) {
  LONG_PTR previous = 0;
  if (!ReadLong(window, index, width, &previous) || !WriteLong(window, index, width, value))
    return 0;
  // Clearing the last error lets a caller tell a previous value of 0 from a failure, which also
  // returns 0.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

}  // namespace

}  // namespace gui

using gui::FindLocked;
using gui::FindWindow;
using gui::WindowLock;
using gui::WindowObject;

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  // The class is held by shared pointer and stored in the window, so it stays alive for as long as
  // the window object does.
  std::shared_ptr<const gui::WindowClass> windowClass = gui::FindClass(className, instance);
  if (!windowClass) return 0;
  auto w = std::make_shared<WindowObject>();
  const bool child = (style & WS_CHILD) != 0;
  // HWND_MESSAGE is a marker, not a real window, so it counts as no parent. A child given it fails
  // the next check; other windows are created without an owner.
  const HWND above = parent == HWND_MESSAGE ? 0 : parent;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    // A child with no parent fails with ERROR_INVALID_PARAMETER, and a parent that does not exist
    // fails with ERROR_INVALID_WINDOW_HANDLE. The lock covers both this check and the climb to the
    // owner.
    if ((child && above == 0) || (above && !FindLocked(above))) {
      SetLastError(above ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
      return 0;
    }
    (child ? w->parent : w->owner) = child ? above : gui::TopLevelOf(above);
  }
  // The first value of each pair decides: with x at CW_USEDEFAULT the given y is dropped, and with
  // the width at it the given height is dropped.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) width = 640, height = 480;
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w->thread = GetCurrentThreadId();
  w->windowClass = windowClass;
  w->proc = windowClass->proc;
  // WS_VISIBLE is held back until the ShowWindow call near the end, which then sees a real change
  // and sends WM_SHOWWINDOW.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  // For a child the menu argument carries its control id, which NotifyParent later reports.
  w->id = child ? LONG_PTR(menu) : 0;
  w->instance = instance;
  w->extra.assign(size_t(windowClass->windowExtra), 0);
  w->text = windowName ? windowName : "";
  w->handle = Kr4CreateHandle(w);
  if (w->handle == 0) return 0;
  const HWND handle = w->handle;
  {
    // The window must be in the table before WM_NCCREATE, since its procedure may already use the
    // handle in other calls.
    std::lock_guard<std::mutex> hold(WindowLock());
    gui::Windows()[handle] = w;
  }
  gui::OwnQueue();
  // The procedure sees positions and sizes with the defaults filled in, but the parent and style
  // as the caller passed them, WS_VISIBLE included.
  CREATESTRUCTA create{param, instance, menu,        parent,     height,    width,
                       y,     x,        LONG(style), windowName, className, exStyle};
  if (!gui::CallProc(handle, WM_NCCREATE, 0, LPARAM(&create))) {
    // A refusal here removes the window without destroy messages. A -1 from WM_CREATE goes through
    // DestroyWindow instead, so the procedure gets WM_DESTROY and WM_NCDESTROY and can release
    // what it set up.
    gui::Remove(handle);
    return 0;
  }
  if (gui::CallProc(handle, WM_CREATE, 0, LPARAM(&create)) == -1) {
    DestroyWindow(handle);
    return 0;
  }
  gui::NotifyParent(*w, WM_CREATE);
  gui::SendPlacement(handle, true, true);
  if (style & WS_VISIBLE) ShowWindow(handle, SW_SHOW);
  gui::StartPresenter();
  return handle;
}

// The local shared pointer keeps the object alive through the whole sequence, even after Remove
// has taken it out of the table.
BOOL DestroyWindow(HWND handle) {
  std::shared_ptr<WindowObject> w = FindWindow(handle);
  if (!w) return FALSE;
  if (w->thread != GetCurrentThreadId()) {
    gui::DestroyElsewhere(w);
    return TRUE;
  }
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    // A procedure that calls DestroyWindow on the same window while handling WM_DESTROY stops
    // here, so the sequence does not start twice.
    if (w->destroying) return TRUE;
    w->destroying = true;
    w->visible = false;
  }
  gui::NotifyParent(*w, WM_DESTROY);
  gui::ForgetActivation(handle);
  gui::CallProc(handle, WM_DESTROY, 0, 0);
  // The list is taken after WM_DESTROY has run, so windows created by that handler are included.
  // Dependents of other threads take the DestroyElsewhere route. The handle stays valid until
  // WM_NCDESTROY has returned.
  for (HWND dependent : gui::Dependents(handle)) DestroyWindow(dependent);
  gui::CallProc(handle, WM_NCDESTROY, 0, 0);
  gui::Remove(handle);
  return TRUE;
}

BOOL IsWindow(HWND handle) {
  std::lock_guard<std::mutex> hold(WindowLock());
  return gui::Windows().count(handle) != 0;
}

BOOL IsWindowVisible(HWND handle) {
  std::lock_guard<std::mutex> hold(WindowLock());
  // A window counts as visible when it and its whole chain of parents are; a hidden owner does not
  // matter. An unknown handle or a missing parent ends the loop with FALSE.
  for (std::shared_ptr<WindowObject> w = FindLocked(handle); w; w = FindLocked(w->parent)) {
    if (!w->visible) return FALSE;
    if (!w->parent) return TRUE;
  }
  return FALSE;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
  std::shared_ptr<WindowObject> w = FindWindow(handle);
  if (!w) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return w->thread;
}

HWND GetParent(HWND handle) {
  std::shared_ptr<WindowObject> w = FindWindow(handle);
  std::lock_guard<std::mutex> hold(WindowLock());
  return w ? (w->parent ? w->parent : w->owner) : 0;
}

HWND SetParent(HWND child, HWND newParent) {
  HWND previous;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> w = FindLocked(child);
    if (!w || (newParent && !FindLocked(newParent))) return 0;
    // The stored rectangle is not converted, so a child keeps its numbers and they now count from
    // the new parent's client area. No message is sent.
    HWND& slot = (w->style & WS_CHILD) ? w->parent : w->owner;
    previous = slot;
    slot = newParent;
  }
  // The desktop window is made on first use, which takes the window lock.
  return previous ? previous : GetDesktopWindow();
}

HWND GetDesktopWindow() {
  // Built once, on the first call. The window lock must be free then, because CreateWindowExA and
  // the code after it take it.
  static const HWND desktop = [] {
    WNDCLASSA c{};
    c.lpfnWndProc = DefWindowProcA;
    c.lpszClassName = "#32769";
    RegisterClassA(&c);
    const RECT& b = gui::Desktop::Get().Bounds();
    HWND handle = CreateWindowExA(0, "#32769", "", WS_POPUP, b.left, b.top, b.right - b.left,
                                  b.bottom - b.top, 0, 0, nullptr, nullptr);
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> w = FindLocked(handle);
    w->thread = 0;  // no thread's: it never ends
    // Set directly, so the desktop gets no WM_SHOWWINDOW and is not activated. Without it, a child
    // moved under the desktop by SetParent would count as hidden.
    w->visible = true;
    return handle;
  }();
  return desktop;
}

BOOL SetWindowTextA(HWND handle, LPCSTR text) {
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<WindowObject> w = FindLocked(handle);
  if (!w) return FALSE;
  // The text is stored without sending WM_SETTEXT, so the call does not depend on the owning
  // thread pumping.
  w->text = text ? text : "";
  return TRUE;
}

int GetWindowTextA(HWND handle, LPSTR text, int size) {
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<WindowObject> w = FindLocked(handle);
  if (!w || text == nullptr || size <= 0) return 0;
  // One byte is kept for the terminator: "Hello" with size 4 gives "Hel" and returns 3.
  size_t n = std::min(w->text.size(), size_t(size - 1));
  std::memcpy(text, w->text.data(), n);
  text[n] = 0;
  return int(n);
}

BOOL ShowWindow(HWND handle, int command) {
  // SW_MINIMIZE hides the window just as SW_HIDE does, while SW_SHOWMINIMIZED counts as showing
  // it.
  const bool show = command != SW_HIDE && command != SW_MINIMIZE;
  bool was, topLevel;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> w = FindLocked(handle);
    if (!w) return FALSE;
    was = w->visible;
    topLevel = w->parent == 0;
    w->visible = show;
  }
  // Repeating the current state sends no message and invalidates nothing, but an activating
  // command still activates a top-level window that was already visible.
  if (was != show) gui::Notify(handle, WM_SHOWWINDOW, show, 0);
  if (show && !was) InvalidateRect(handle, nullptr, TRUE);
  bool activates = command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_RESTORE ||
                   command == SW_SHOWMAXIMIZED;
  if (show && activates && topLevel) SetActiveWindow(handle);
  return was;
}

BOOL SetWindowPos(HWND handle, HWND, int x, int y, int width, int height, UINT flags) {
  bool moved = false, sized = false, visible = false;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> w = FindLocked(handle);
    if (!w) return FALSE;
    RECT& r = w->rect;
    // A position equal to the current one does not count as a move and sends no WM_MOVE. A move
    // keeps the size: 0, 0, 100, 50 moved to 10, 20 becomes 10, 20, 110, 70. It comes before the
    // resize, which measures from the new corner.
    if (!(flags & SWP_NOMOVE) && (r.left != x || r.top != y)) {
      r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
      moved = true;
    }
    if (!(flags & SWP_NOSIZE) && (r.right - r.left != width || r.bottom - r.top != height)) {
      r.right = r.left + std::max(width, 0), r.bottom = r.top + std::max(height, 0);
      sized = true;
    }
    // Read before the show and hide flags act. A window that this call makes visible is
    // invalidated by ShowWindow instead.
    visible = w->visible;
  }
  // SW_SHOWNA shows the window without activating it, whether or not SWP_NOACTIVATE is given.
  if (flags & SWP_SHOWWINDOW) ShowWindow(handle, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(handle, SW_HIDE);
  if (moved || sized) gui::SendPlacement(handle, moved, sized);
  if ((moved || sized) && visible && !(flags & SWP_NOREDRAW)) InvalidateRect(handle, nullptr, TRUE);
  return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(handle, 0, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<WindowObject> w = FindLocked(handle);
  if (!w || rect == nullptr) return FALSE;
  *rect = gui::ScreenWindowRect(*w);
  return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<WindowObject> w = FindLocked(handle);
  if (!w || rect == nullptr) return FALSE;
  RECT client = gui::ScreenClientRect(*w);
  *rect = RECT{0, 0, client.right - client.left, client.bottom - client.top};
  return TRUE;
}

BOOL ClientToScreen(HWND handle, LPPOINT point) { return gui::MoveByClient(handle, point, 1); }

BOOL ScreenToClient(HWND handle, LPPOINT point) { return gui::MoveByClient(handle, point, -1); }

// The width of 4 matters for the extra bytes alone; values at negative indexes are read as
// LONG_PTR and narrowed to LONG here.
LONG GetWindowLongA(HWND window, int index) { return LONG(gui::GetLong(window, index, 4)); }
LONG SetWindowLongA(HWND window, int index, LONG value) {
  return LONG(gui::SetLong(window, index, 4, value));
}
LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  return gui::GetLong(window, index, sizeof(LONG_PTR));
}
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  return gui::SetLong(window, index, sizeof(LONG_PTR), value);
}
