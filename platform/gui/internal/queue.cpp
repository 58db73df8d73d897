/*
 * Keeps a queue per thread for posted messages, sent calls, a quit flag and a paint flag. OwnQueue
 * makes the calling thread's queue and lists it by thread id, where QueueOf finds it; ThreadEnd
 * takes it down when the thread ends. Changes are made under the queue's lock and followed by
 * Update, which keeps two events in step with what is waiting. A sent call's done event is set
 * once ServeSent has run it, or when the queue is closed.
 */
#include "gui/internal/queue.h"

#include <map>

#include "gui/internal/window.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace gui {

namespace {

struct Queues {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> byThread;
};

Queues& TheQueues() {
  static Queues& queues = *new Queues;  // outlives threads ending at exit
  return queues;
}

bool Passes(const MSG& msg, HWND window, UINT first, UINT last) {
  // HWND(-1) lets through only messages without a window, 0 lets through all, and any other handle
  // only its own.
  if (window == HWND(-1) ? msg.hwnd != 0 : (window != 0 && msg.hwnd != window)) return false;
  return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

// Closes the thread's queue when the thread ends.
struct ThreadEnd {
  std::shared_ptr<ThreadQueue> queue;
  ~ThreadEnd() {
    if (!queue) return;
    // The order matters: the windows go while the queue is still listed, then the queue is
    // unlisted so that no new lookup finds it, and closing comes last for those who already hold
    // it.
    DropThreadWindows(queue->Thread());
    {
      Queues& queues = TheQueues();
      std::lock_guard<std::mutex> hold(queues.lock);
      queues.byThread.erase(queue->Thread());
    }
    queue->Close();
  }
};

}  // namespace

ThreadQueue::ThreadQueue(DWORD thread)
    : thread_(thread),
      input_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      sent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

ThreadQueue::~ThreadQueue() {
  CloseHandle(input_);
  CloseHandle(sent_);
}

// Call with lock_ held. A sent call sets both events; posted messages, quit and paint set only
// input_.
void ThreadQueue::Update() {
  bool calls = !calls_.empty();
  bool input = calls || !posted_.empty() || quit_ || paint_;
  (calls ? SetEvent : ResetEvent)(sent_);
  (input ? SetEvent : ResetEvent)(input_);
}

bool ThreadQueue::Post(const MSG& msg) {
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) return false;
  posted_.push_back(msg);
  Update();
  return true;
}

void ThreadQueue::Send(std::shared_ptr<SentCall> call) {
  std::lock_guard<std::mutex> hold(lock_);
  if (closed_) {
    // The call will never run here, so its sender is released at once with the result untouched.
    if (call->done) SetEvent(call->done);
    return;
  }
  calls_.push_back(std::move(call));
  Update();
}

std::shared_ptr<SentCall> ThreadQueue::TakeSent() {
  std::lock_guard<std::mutex> hold(lock_);
  if (calls_.empty()) return nullptr;
  std::shared_ptr<SentCall> call = std::move(calls_.front());
  calls_.pop_front();
  Update();
  return call;
}

bool ThreadQueue::TakePosted(HWND window, UINT first, UINT last, bool remove, MSG* msg) {
  std::lock_guard<std::mutex> hold(lock_);
  // Takes the oldest message that passes; those skipped keep their place.
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    if (!Passes(*it, window, first, last)) continue;
    *msg = *it;
    if (remove) posted_.erase(it);
    Update();
    return true;
  }
  // Quit is a flag, not a queued message, so it shows only once no posted message passes the
  // filter. Its window is 0, so a filter on one window holds it back.
  if (!quit_ || !Passes(MSG{0, WM_QUIT, 0, 0, 0, {}}, window, first, last)) return false;
  *msg = MSG{0, WM_QUIT, WPARAM(quitCode_), 0, 0, {}};
  if (remove) quit_ = false;
  Update();
  return true;
}

void ThreadQueue::Quit(int code) {
  std::lock_guard<std::mutex> hold(lock_);
  quit_ = true;
  quitCode_ = code;
  Update();
}

void ThreadQueue::SetPaintPending(bool pending) {
  std::lock_guard<std::mutex> hold(lock_);
  paint_ = pending;
  Update();
}

void ThreadQueue::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  posted_.clear();
  // Senders still waiting would otherwise stay blocked. Send checks closed_ under the same lock,
  // so no call can slip in after this.
  for (const auto& call : calls_)
    if (call->done) SetEvent(call->done);
  calls_.clear();
  Update();
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD thread) {
  Queues& queues = TheQueues();
  std::lock_guard<std::mutex> hold(queues.lock);
  auto found = queues.byThread.find(thread);
  return found == queues.byThread.end() ? nullptr : found->second;
}

std::shared_ptr<ThreadQueue> OwnQueue() {
  thread_local ThreadEnd end;
  // A thread has no queue until its first call here; before that QueueOf returns null for it.
  if (!end.queue) {
    end.queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    Queues& queues = TheQueues();
    std::lock_guard<std::mutex> hold(queues.lock);
    queues.byThread[end.queue->Thread()] = end.queue;
  }
  return end.queue;
}

LRESULT RunCall(const SentCall& call) {
  if (call.proc) return call.proc(call.window, call.message, call.wParam, call.lParam);
  return CallProc(call.window, call.message, call.wParam, call.lParam);
}

namespace {
thread_local bool servingSent = false;
}  // namespace

bool ServingSent() { return servingSent; }

void ServeSent(ThreadQueue& queue) {
  // TakeSent has released the queue's lock by the time the call runs, so a window procedure can
  // post or send to this same queue.
  while (std::shared_ptr<SentCall> call = queue.TakeSent()) {
    // Late notifications (no sender waits) are not sent messages.
    const bool outer = servingSent;
    // The outer value is restored afterwards because a call may itself lead back into ServeSent.
    servingSent = call->done != 0;
    call->result = RunCall(*call);
    servingSent = outer;
    // Set only after result is stored, since the sender may read it as soon as it wakes.
    if (call->done) SetEvent(call->done);
  }
}

}  // namespace gui
