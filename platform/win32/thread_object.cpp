#include "win32/thread_object.h"

#include <sys/resource.h>

#include "win32/thread.h"

namespace {

// Nice values for the Windows levels: lowering always works, raising only with the
// privilege to do so, and a refusal is no error here.
int NiceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return 0;
  }
}

}  // namespace

void Kr4ThreadObject::Finish() {
  finished_ = true;
  WakeWaiters();
}

void Kr4ThreadObject::SetPriority(int priority) {
  priority_ = priority;
  Apply();
}

void Kr4ThreadObject::Started(pid_t kernelId) {
  kernelId_ = kernelId;
  // A thread at the normal level keeps the nice value it inherited.
  if (priority_ != THREAD_PRIORITY_NORMAL) Apply();
}

void Kr4ThreadObject::Apply() {
  pid_t kernelId = kernelId_;
  if (kernelId != 0) (void)setpriority(PRIO_PROCESS, id_t(kernelId), NiceFor(priority_));
}

DWORD Kr4ThreadObject::Resume() {
  std::lock_guard<std::mutex> hold(Kr4WaitLock());
  DWORD previous = suspendCount_;
  if (suspendCount_ > 0 && --suspendCount_ == 0) resumed_.notify_all();
  return previous;
}

void Kr4ThreadObject::WaitWhileSuspended() {
  std::unique_lock<std::mutex> hold(Kr4WaitLock());
  resumed_.wait(hold, [this] { return suspendCount_ == 0; });
}
