/*
 * Lets one thread wait for a result that another delivers: the first complete call sets it, and
 * later ones change nothing.
 */
#include "kernel/request.h"

namespace kernel {

void Request::complete(NTSTATUS status, ULONG_PTR information) {
  std::lock_guard<std::mutex> guard(lock_);
  if (completed_) return;
  status_ = status;
  information_ = information;
  completed_ = true;
  done_.notify_all();
}

NTSTATUS Request::wait() {
  std::unique_lock<std::mutex> guard(lock_);
  done_.wait(guard, [this] { return completed_; });
  return status_;
}

}  // namespace kernel
