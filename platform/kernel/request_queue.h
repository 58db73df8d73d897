// A driver-managed request queue: requests are served one at a time, in
// arrival order, on the queue's own thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "kernel/request.h"

namespace kernel {

class RequestQueue {
 public:
  // serve is called for each request and must complete it.
  explicit RequestQueue(std::function<void(Request&)> serve);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  void queue(Request& request);
  // Completes the file's requests still waiting with STATUS_CANCELLED.
  void cancelFor(const FileObject* file);

 private:
  void thread();

  std::function<void(Request&)> serve_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Request*> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kernel
