// Posting, sending, pumping and waiting.
#include "gui/gdi.h"
#include "gui/internal/queue.h"
#include "gui/internal/window.h"
#include "win32/error.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace gui {

namespace {

bool PostTo(const std::shared_ptr<ThreadQueue>& queue, HWND window, UINT message, WPARAM wParam,
            LPARAM lParam) {
  POINT cursor{};
  GetCursorPos(&cursor);
  // A missing queue and a closed one fail alike; the error then depends on whether a window was
  // named. Time and cursor are those of the posting, not of the retrieval.
  if (queue && queue->Post(MSG{window, message, wParam, lParam, GetTickCount(), cursor}))
    return true;
  SetLastError(window ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
  return false;
}

// WM_PAINT for one of the thread's invalid windows, when nothing else was there.
bool TakePaint(ThreadQueue& queue, HWND window, UINT first, UINT last, MSG* msg) {
  // A range of 0 to 0 means no filter.
  bool wanted = (first == 0 && last == 0) || (WM_PAINT >= first && WM_PAINT <= last);
  // HWND(-1) asks for messages that belong to no window, and a paint message always has one.
  if (!wanted || window == HWND(-1)) return false;
  // The window stays marked until BeginPaint or ValidateRect, so a program that does neither gets
  // WM_PAINT again and again.
  HWND invalid = WindowToPaint(queue.Thread(), window);
  if (invalid == 0) {
    // Invalidate marks the window first and sets the flag second. A mark made before this clearing
    // is therefore seen by the second look, and one made later sets the flag itself.
    queue.SetPaintPending(false);
    if (WindowToPaint(queue.Thread(), window) == 0) return false;  // unless one came meanwhile
    queue.SetPaintPending(true);
    return false;
  }
  *msg = MSG{invalid, WM_PAINT, 0, 0, GetTickCount(), {}};
  return true;
}

LRESULT HitTest(HWND handle, LPARAM lParam) {
  // The coordinates are signed 16-bit halves, negative on a monitor left of or above the primary
  // one: 0xFFF6 must become -10, not 65526.
  POINT p{LONG(SHORT(LOWORD(lParam))), LONG(SHORT(HIWORD(lParam)))};
  std::lock_guard<std::mutex> hold(WindowLock());
  std::shared_ptr<WindowObject> w = FindLocked(handle);
  if (!w) return HTNOWHERE;
  auto inside = [&p](const RECT& r) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  };
  RECT client = ScreenClientRect(*w);
  RECT outer = ScreenWindowRect(*w);
  if (inside(client)) return HTCLIENT;
  if (!inside(outer)) return HTNOWHERE;
  // The caption is the strip just above the client area: with a client top of 123 and a caption of
  // 20, rows 103 to 122. The rest of the frame counts as HTNOWHERE.
  bool caption = (w->style & WS_CAPTION) == WS_CAPTION && p.y < client.top &&
                 p.y >= client.top - GetSystemMetrics(SM_CYCAPTION);
  return caption ? HTCAPTION : HTNOWHERE;
}

LRESULT EraseBackground(HWND handle, HDC dc) {
  std::shared_ptr<WindowObject> w = FindWindow(handle);
  // Returning 0 leaves the erasing to the program: BeginPaint passes it on as fErase.
  if (!w || w->windowClass->background == 0) return 0;
  RECT client;
  GetClientRect(handle, &client);
  FillRect(dc, &client, w->windowClass->background);
  return 1;
}

}  // namespace

}  // namespace gui

using gui::OwnQueue;

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == 0) return gui::PostTo(OwnQueue(), 0, message, wParam, lParam);
  std::shared_ptr<gui::WindowObject> w = gui::FindWindow(window);
  return w && gui::PostTo(gui::QueueOf(w->thread), window, message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
  // The calling thread's queue is made on demand, but another thread must already have one or the
  // post fails.
  std::shared_ptr<gui::ThreadQueue> queue =
      thread == GetCurrentThreadId() ? OwnQueue() : gui::QueueOf(thread);
  return gui::PostTo(queue, 0, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) { OwnQueue()->Quit(exitCode); }

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<gui::WindowObject> w = gui::FindWindow(window);
  if (!w) return 0;
  // On the window's own thread the procedure is called directly, past the queue; waiting for the
  // queue here would block the thread that has to serve it.
  if (w->thread == GetCurrentThreadId() || w->thread == 0)
    return gui::CallProc(window, message, wParam, lParam);
  std::shared_ptr<gui::ThreadQueue> target = gui::QueueOf(w->thread);
  if (!target) return 0;
  auto call = std::make_shared<gui::SentCall>();
  *call = gui::SentCall{
      window, message, wParam, lParam, nullptr, 0, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  if (call->done == 0) return 0;
  // If the thread has ended since the lookup, Send completes the call with 0, so the wait below
  // still finishes.
  target->Send(call);
  // Serve what others send us meanwhile, so that two threads sending to each other
  // both get their answers.
  std::shared_ptr<gui::ThreadQueue> own = OwnQueue();
  // done stands first because the wait reports the lowest signalled index: once the answer is
  // there, the loop ends without serving further calls.
  const HANDLE waits[2] = {call->done, own->SentEvent()};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) gui::ServeSent(*own);
  CloseHandle(call->done);
  return call->result;
}

BOOL InSendMessage() { return gui::ServingSent(); }

BOOL PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
  if (msg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<gui::ThreadQueue> queue = OwnQueue();
  // Sent calls go before posted messages, and WM_PAINT comes last, only when no posted message
  // passes the filter. Pumping is thus also how a thread answers SendMessageA from others.
  gui::ServeSent(*queue);
  return queue->TakePosted(window, first, last, (remove & PM_REMOVE) != 0, msg) ||
         gui::TakePaint(*queue, window, first, last, msg);
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) {
  // The -1 counts as true in a plain while (GetMessageA(...)) loop, so callers have to test for
  // it. HWND(-1) is a filter value, not a window, and is let through.
  if (window != 0 && window != HWND(-1) && !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  std::shared_ptr<gui::ThreadQueue> queue = OwnQueue();
  const bool filtered = window != 0 || first != 0 || last != 0;
  // Each round also serves sent calls, which signal the input event too, so a thread idle here
  // still answers its senders.
  while (!PeekMessageA(msg, window, first, last, PM_REMOVE)) {
    // Messages the filter leaves keep the queue signalled: look again now and then.
    WaitForSingleObject(queue->InputEvent(), filtered ? 10 : INFINITE);
  }
  return msg->message != WM_QUIT;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == 0) return 0;
  std::shared_ptr<gui::WindowObject> w = gui::FindWindow(msg->hwnd);
  // A message whose window has gone since it was posted is dropped, as is one for another thread's
  // window.
  if (!w || w->thread != GetCurrentThreadId()) return 0;
  return gui::CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      return gui::EraseBackground(window, HDC(wParam));
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The pair does no drawing beyond the background, but BeginPaint clears the paint mark;
      // without it WM_PAINT would keep coming.
      if (BeginPaint(window, &paint)) EndPaint(window, &paint);
      return 0;
    }
    case WM_NCHITTEST:
      return gui::HitTest(window, lParam);
    case WM_MOUSEACTIVATE:
      return MA_ACTIVATE;
    case WM_SETTEXT:
      return SetWindowTextA(window, reinterpret_cast<LPCSTR>(lParam));
    case WM_GETTEXT:
      return GetWindowTextA(window, reinterpret_cast<LPSTR>(lParam), int(wParam));
    default:
      return 0;
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
  // One slot of the array is kept for the queue's event, so callers may pass at most
  // MAXIMUM_WAIT_OBJECTS - 1 handles.
  if (count >= MAXIMUM_WAIT_OBJECTS || (count && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  HANDLE all[MAXIMUM_WAIT_OBJECTS];
  std::copy(handles, handles + count, all);
  DWORD n = count;
  if (wakeMask) {
    std::shared_ptr<gui::ThreadQueue> queue = OwnQueue();
    // The queue's event goes last, so WAIT_OBJECT_0 + count tells the caller that messages are
    // there. Any mask other than QS_SENDMESSAGE alone wakes for all input.
    all[n++] = wakeMask == QS_SENDMESSAGE ? queue->SentEvent() : queue->InputEvent();
  }
  // WaitForMultipleObjects needs at least one handle, so with nothing to wait for this is a plain
  // sleep.
  if (n == 0) {
    Sleep(milliseconds);
    return WAIT_TIMEOUT;
  }
  return WaitForMultipleObjects(n, all, waitAll, milliseconds);
}
