/*
 * Runs a component's worker thread from start to stop. startThread launches ThreadEntry, which
 * calls the derived run and reports a non-zero result to the listener; stopping sets a flag and
 * signals the connector so that a waiting loop sees it. tRunning tells whether a call comes from
 * the component's own thread, which must not wait for itself.
 */
#include "mab/plumbing/mab_component.h"

#include <cstring>

#include "general/os/os_debug.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"

namespace {

constexpr const char* kCategory = "MAB_Component";

// The component whose worker runs on this thread, if any.
thread_local MAB_Component* tRunning = nullptr;

}  // namespace

MAB_Component::MAB_Component(const char* name) : name_(name), mutex_(OS_MutexCreate()) {
  if (!mutex_) OS_DebugError(kCategory, __FILE__, __LINE__, "init, Unable to create mutex\n");
}

MAB_Component::~MAB_Component() {
  if (thread_ && tRunning != this) OS_ThreadDestroy(thread_);
  if (mutex_) OS_MutexDestroy(mutex_);
}

void MAB_Component::getName(char* out) const { strcpy(out, name_); }

int MAB_Component::setListener(MAB_ErrorListener* listener) {
  if (listener_) {
    MAB_EventLogWarning(__FILE__, __LINE__, kCategory,
                        "A listener was already set for this component (%s).", name_);
    return MAB_ERR_INTERNAL;
  }
  listener_ = listener;
  return 0;
}

void MAB_Component::ThreadEntry(void* component) {
  auto* self = static_cast<MAB_Component*>(component);
  tRunning = self;
  // The listener is called while tRunning is still set, so a stopThread it makes takes the path
  // for the own thread.
  if (int error = self->run()) self->notifyError(error);
  tRunning = nullptr;
}

int MAB_Component::startThread() {
  OS_MutexLock(mutex_);
  int result = kAlreadyRunning;
  // A thread that stopped itself still counts as running until stopThread from another thread has
  // joined it.
  if (!thread_) {
    stopRequested_.store(false, std::memory_order_release);
    thread_ = OS_ThreadCreate(ThreadEntry, this, priority_);
    result = thread_ ? kStarted : kThreadFailed;
  }
  OS_MutexUnlock(mutex_);
  return result;
}

void MAB_Component::requestStop() {
  stopRequested_.store(true, std::memory_order_release);
  // serve sleeps on this condition, so the flag alone would go unnoticed until the next buffer.
  if (connector_) OS_ConditionSignal(connector_->condition());
}

void MAB_Component::stopThread() {
  if (tRunning == this) {
    // Ending the thread here would cut short whatever its caller still has to do (the
    // engine's whole stop runs on a failing component's thread); the loop ends it instead.
    requestStop();
    OS_DebugWarning(kCategory, __FILE__, __LINE__, "%s component thread asked to stop itself\n",
                    name_);
    return;
  }
  // Held until the thread has ended, so a concurrent startThread cannot clear the flag in between.
  OS_MutexLock(mutex_);
  requestStop();
  if (thread_) {
    OS_ThreadDestroy(thread_);
    thread_ = nullptr;
  }
  OS_MutexUnlock(mutex_);
  OS_DebugWarning(kCategory, __FILE__, __LINE__, "%s component thread is destroyed\n", name_);
}

void MAB_Component::notifyError(int code) {
  if (listener_) listener_->onError(code);
}
