// Messages and waits: posting and sending within and across threads, waits that a
// message or an event ends, and destruction that never waits for a sleeping thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "gui_helpers.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/time.h"

namespace {

constexpr UINT kPing = WM_USER + 1;

struct SeenMessage {
  HWND window;
  UINT message;
  DWORD thread;
};

std::mutex seenLock;
std::condition_variable seenMore;
std::vector<SeenMessage> seen;

LRESULT Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> hold(seenLock);
    seen.push_back(SeenMessage{window, message, GetCurrentThreadId()});
  }
  seenMore.notify_all();
  if (message == kPing) return LRESULT(wParam) * 2;
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND RecordingWindow(HWND parent = 0) {
  static const ATOM registered = [] {
    WNDCLASSA c{};
    c.lpfnWndProc = Recorder;
    c.lpszClassName = "Kr4Recorder";
    return RegisterClassA(&c);
  }();
  (void)registered;
  return CreateWindowExA(0, "Kr4Recorder", "", parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent,
                         0, nullptr, nullptr);
}

bool SawLocked(HWND window, UINT message, DWORD thread) {
  for (const SeenMessage& s : seen)
    if (s.window == window && s.message == message && s.thread == thread) return true;
  return false;
}

bool Saw(HWND window, UINT message, DWORD thread) {
  std::lock_guard<std::mutex> hold(seenLock);
  return SawLocked(window, message, thread);
}

// Waits until the recorder has seen the message; the bound only keeps a fault from hanging.
bool WaitToSee(HWND window, UINT message, DWORD thread) {
  std::unique_lock<std::mutex> hold(seenLock);
  return seenMore.wait_for(hold, std::chrono::seconds(20),
                           [&] { return SawLocked(window, message, thread); });
}

// A thread that owns a recording window; it pumps until WM_QUIT, or only sleeps.
class Owner {
 public:
  explicit Owner(bool pumps) : ready_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, pumps] {
      id_ = GetCurrentThreadId();
      window_ = RecordingWindow();
      SetEvent(ready_);
      if (pumps) {
        MSG msg;
        while (GetMessageA(&msg, 0, 0, 0) > 0) DispatchMessageA(&msg);
        return;
      }
      while (!wake_) Sleep(5);
      MSG msg;  // late notifications are served here
      while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    });
    WaitForSingleObject(ready_, INFINITE);
  }
  ~Owner() {
    wake_ = true;
    PostThreadMessageA(id_, WM_QUIT, 0, 0);
    thread_.join();
    CloseHandle(ready_);
  }
  HWND Window() const { return window_; }
  DWORD Id() const { return id_; }

 private:
  HANDLE ready_;
  std::atomic<bool> wake_{false};
  HWND window_ = 0;
  DWORD id_ = 0;
  std::thread thread_;
};

// Ends the wait of MsgWaitForMultipleObjects on another thread.
using Waker = std::function<void(DWORD waiter, HANDLE event)>;

// MsgWaitForMultipleObjects on a thread with its own queue, ended by the waker.
DWORD WaitWokenBy(const Waker& wake) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED}, waiter{0};
  std::thread thread([&] {
    MSG msg;
    PeekMessageA(&msg, 0, 0, 0, PM_NOREMOVE);  // makes the queue
    waiter = GetCurrentThreadId();
    SetEvent(started);
    result = MsgWaitForMultipleObjects(1, &event, FALSE, 120000, QS_ALLINPUT);  // only a hang
  });
  WaitForSingleObject(started, INFINITE);
  Sleep(20);
  wake(waiter, event);
  thread.join();
  CloseHandle(event);
  CloseHandle(started);
  return result;
}

struct MessageCase {
  const char* name;
  std::function<void()> check;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// Posted and sent messages reach the window's procedure on the thread that owns the window.
class MessageDelivery : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageDelivery, ReachesTheWindowOnItsOwnersThread) { GetParam().check(); }

const MessageCase kDeliveries[] = {
    {"PostWithinThread",
     [] {
       HWND w = RecordingWindow();
       ASSERT_TRUE(PostMessageA(w, kPing, 3, 0));
       MSG msg;
       ASSERT_TRUE(PeekMessageA(&msg, w, kPing, kPing, PM_REMOVE));
       EXPECT_EQ(msg.hwnd, w);
       EXPECT_EQ(DispatchMessageA(&msg), 6);
       EXPECT_FALSE(PeekMessageA(&msg, w, kPing, kPing, PM_REMOVE));
       DestroyWindow(w);
     }},
    {"SendWithinThread",
     [] {
       HWND w = RecordingWindow();
       EXPECT_EQ(SendMessageA(w, kPing, 21, 0), 42);
       EXPECT_TRUE(Saw(w, kPing, GetCurrentThreadId()));
       DestroyWindow(w);
     }},
    {"PostAcrossThreads",
     [] {
       Owner owner(true);
       ASSERT_TRUE(PostMessageA(owner.Window(), kPing, 1, 0));
       EXPECT_TRUE(WaitToSee(owner.Window(), kPing, owner.Id()));
     }},
    {"SendAcrossThreads",
     [] {
       Owner owner(true);
       EXPECT_EQ(SendMessageA(owner.Window(), kPing, 50, 0), 100);
       EXPECT_TRUE(Saw(owner.Window(), kPing, owner.Id()));
     }},
};

INSTANTIATE_TEST_SUITE_P(Gui, MessageDelivery, ::testing::ValuesIn(kDeliveries),
                         [](const auto& info) { return std::string(info.param.name); });

// MsgWaitForMultipleObjects returns for a message, for its event, or at its time limit.
class MessageWait : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageWait, EndsOnAMessageItsEventOrItsTime) { GetParam().check(); }

const MessageCase kWaits[] = {
    {"MsgWaitWokenByMessage",
     [] {
       DWORD r = WaitWokenBy([](DWORD waiter, HANDLE) { PostThreadMessageA(waiter, kPing, 0, 0); });
       EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
     }},
    {"MsgWaitWokenByEvent",
     [] {
       DWORD r = WaitWokenBy([](DWORD, HANDLE event) { SetEvent(event); });
       EXPECT_EQ(r, WAIT_OBJECT_0);
     }},
    {"MsgWaitTimesOut",
     [] {
       HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
       MSG msg;
       while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) {
       }
       EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
       CloseHandle(never);
     }},
};

INSTANTIATE_TEST_SUITE_P(Gui, MessageWait, ::testing::ValuesIn(kWaits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GuiMessages, SleepingOwnersWindowIsDestroyedFromAnotherThreadWithoutWaiting) {
  Owner owner(false);
  HWND parent = owner.Window();
  // A child of the sleeping thread's window, made and destroyed here: the parent's
  // notifications are posted, so neither call waits for the sleeper.
  HWND child = RecordingWindow(parent);
  ASSERT_NE(child, 0u);
  EXPECT_TRUE(DestroyWindow(child));
  // The sleeper sleeps until the owner ends: waiting for it would last for ever.
  const DWORD start = GetTickCount();
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_LT(GetTickCount() - start, 60000u);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_TRUE(Saw(child, WM_DESTROY, GetCurrentThreadId()));
}

TEST(GuiMessages, LateDestroyMessagesReachTheSleeperWhenItPumps) {
  HWND parent;
  DWORD id;
  {
    Owner owner(false);
    parent = owner.Window();
    id = owner.Id();
    ASSERT_TRUE(DestroyWindow(parent));
  }  // the owner wakes, pumps and ends
  EXPECT_TRUE(Saw(parent, WM_DESTROY, id));
  EXPECT_TRUE(Saw(parent, WM_NCDESTROY, id));
}

TEST(GuiMessages, WindowsOfAnEndedThreadAreGone) {
  HWND window;
  std::thread([&] { window = RecordingWindow(); }).join();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessageA(window, kPing, 0, 0));
}

}  // namespace
