// Per-thread message queues (internal).
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "gui/user.h"

namespace gui {

// A call to run on a queue's thread: a message sent from another thread (done is an
// event the sender waits on), or a late notification that names the procedure to call
// because its window is already gone (done is 0).
struct SentCall {
  HWND window = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  WNDPROC proc = nullptr;
  LRESULT result = 0;
  HANDLE done = 0;
};

// Two manual-reset win32 events mirror the contents: input (anything to serve or take,
// what MsgWaitForMultipleObjects waits for) and sent (calls to serve, what a thread
// waiting in SendMessage also serves).
class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD thread);
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  DWORD Thread() const { return thread_; }
  HANDLE InputEvent() const { return input_; }
  HANDLE SentEvent() const { return sent_; }

  // False when the queue's thread has ended.
  bool Post(const MSG& msg);
  // A queue whose thread has ended completes the call at once with 0.
  void Send(std::shared_ptr<SentCall> call);
  std::shared_ptr<SentCall> TakeSent();
  // The first posted message that passes the filter, removed when asked.
  bool TakePosted(HWND window, UINT first, UINT last, bool remove, MSG* msg);
  void Quit(int code);
  // A window of the thread needs painting (or, false, none may any more).
  void SetPaintPending(bool pending);
  // The thread ends: later posts fail and waiting senders are released.
  void Close();

 private:
  void Update();  // with lock_ held

  const DWORD thread_;
  const HANDLE input_;
  const HANDLE sent_;
  std::mutex lock_;
  std::deque<MSG> posted_;
  std::deque<std::shared_ptr<SentCall>> calls_;
  bool quit_ = false;
  int quitCode_ = 0;
  bool paint_ = false;
  bool closed_ = false;
};

// The queue of a thread that has one (null otherwise).
std::shared_ptr<ThreadQueue> QueueOf(DWORD thread);
// The calling thread's queue, made on first use and closed when the thread ends (its
// windows are destroyed then, without messages).
std::shared_ptr<ThreadQueue> OwnQueue();

// Runs the calls waiting for the calling thread.
void ServeSent(ThreadQueue& queue);
// Whether the calling thread is inside a call another thread sent it.
bool ServingSent();
// Runs the call on this thread; true when the call was meant for its window's procedure.
LRESULT RunCall(const SentCall& call);

}  // namespace gui
