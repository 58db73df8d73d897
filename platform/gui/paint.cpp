// Invalid windows and their painting.
#include "gui/gdi.h"
#include "gui/internal/queue.h"
#include "gui/internal/window.h"
#include "win32/thread.h"

namespace gui {

namespace {

// Marks the window and wakes its thread; false for no such window.
bool Invalidate(HWND handle, bool erase) {
  DWORD thread;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> w = FindLocked(handle);
    if (!w) return false;
    w->needsPaint = true;
    // A request to erase sticks: a later call with erase FALSE does not undo it before the window
    // is painted or validated.
    w->needsErase = w->needsErase || erase;
    thread = w->thread;
  }
  // Set after the mark, an order TakePaint relies on, and with WindowLock() already released.
  if (std::shared_ptr<ThreadQueue> queue = QueueOf(thread)) queue->SetPaintPending(true);
  return true;
}

}  // namespace

}  // namespace gui

using gui::WindowLock;

BOOL InvalidateRect(HWND window, const RECT*, BOOL erase) {
  if (window != 0) return gui::Invalidate(window, erase != FALSE);
  // The handles are copied first because Invalidate takes the lock itself. A window destroyed in
  // between is simply skipped.
  std::vector<HWND> all;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    for (const auto& entry : gui::Windows()) all.push_back(entry.first);
  }
  for (HWND handle : all) gui::Invalidate(handle, erase != FALSE);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT*) {
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<gui::WindowObject> w = gui::FindLocked(window);
  if (!w) return FALSE;
  // The rectangle is ignored and the whole window becomes valid. The queue's paint flag stays set
  // until TakePaint finds nothing to paint.
  w->needsPaint = w->needsErase = false;
  return TRUE;
}

BOOL UpdateWindow(HWND window) {
  std::shared_ptr<gui::WindowObject> w = gui::FindWindow(window);
  if (!w) return FALSE;
  bool paint;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    // Another thread's window is not painted here, though the result is still TRUE; its own thread
    // gets WM_PAINT when it pumps.
    paint = w->needsPaint && w->thread == GetCurrentThreadId();
  }
  if (paint) gui::CallProc(window, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  if (paint == nullptr) return 0;
  bool erase;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<gui::WindowObject> w = gui::FindLocked(window);
    if (!w) return 0;
    erase = w->needsErase;
    // Cleared before any drawing, so an InvalidateRect made during the painting marks the window
    // anew and leads to another WM_PAINT.
    w->needsPaint = w->needsErase = false;
  }
  *paint = PAINTSTRUCT{};
  paint->hdc = GetDC(window);
  GetClientRect(window, &paint->rcPaint);
  // The procedure runs here, so the lock must be free. fErase is TRUE only if erasing was asked
  // for and the procedure returned 0.
  paint->fErase = erase && !SendMessageA(window, WM_ERASEBKGND, WPARAM(paint->hdc), 0);
  return paint->hdc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
  return paint != nullptr && ReleaseDC(window, paint->hdc);
}
