/*
 * Hands requests from callers to a single worker thread, with lock_ guarding the waiting list and
 * the stop flag. The list holds bare pointers, so a request must outlive its completion.
 */
#include "kernel/request_queue.h"

namespace kernel {

RequestQueue::RequestQueue(std::function<void(Request&)> serve)
    : serve_(std::move(serve)), thread_(&RequestQueue::thread, this) {}

RequestQueue::~RequestQueue() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // The worker has been joined, so the request it was serving is finished and the rest can be
  // cancelled without the lock.
  for (Request* request : waiting_) request->complete(STATUS_CANCELLED);
}

void RequestQueue::queue(Request& request) {
  std::lock_guard<std::mutex> guard(lock_);
  waiting_.push_back(&request);
  wake_.notify_all();
}

void RequestQueue::cancelFor(const FileObject* file) {
  std::lock_guard<std::mutex> guard(lock_);
  std::erase_if(waiting_, [&](Request* request) {
    if (request->file != file) return false;
    request->complete(STATUS_CANCELLED);
    return true;
  });
}

void RequestQueue::thread() {
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    wake_.wait(guard, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Request* request = waiting_.front();
    waiting_.pop_front();
    // Unlocked while serving, so queue and cancelFor do not block meanwhile; cancelFor no longer
    // finds this request.
    guard.unlock();
    serve_(*request);
    guard.lock();
  }
}

}  // namespace kernel
