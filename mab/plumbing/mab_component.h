// The base of the engine's encoder components: a name, an input connector, one worker
// thread at a priority, a stop flag and a listener told once when the thread ends in error.
#pragma once

#include <atomic>
#include <cstdint>

#include "general/auth/au_output.h"
#include "general/os/os_error.h"
#include "general/os/os_sync.h"
#include "mab/plumbing/mab_connector.h"
#include "mab/plumbing/mab_rate_meter.h"

class MAB_ErrorListener {
 public:
  // May come from a component's thread while the control thread stops that component.
  virtual void onError(int code) = 0;

 protected:
  ~MAB_ErrorListener() = default;
};

class MAB_Component {
 public:
  enum : int { kStarted = 0, kAlreadyRunning = 1, kThreadFailed = 2 };

  // The name is a literal, not copied. Priority 3 (normal) until set.
  explicit MAB_Component(const char* name);
  // Joins a thread that stopped itself; a running thread must be stopped first, since its
  // body belongs to the derived class.
  virtual ~MAB_Component();
  MAB_Component(const MAB_Component&) = delete;
  MAB_Component& operator=(const MAB_Component&) = delete;

  // The thread body; a non-zero result goes to the listener once, as the thread ends.
  virtual int run() = 0;
  // Releases the codec and its buffers once the thread has stopped.
  virtual int close() = 0;
  virtual void setOutputStream(AU_OutputStream* stream) { outputStream_ = stream; }
  virtual AU_OutputStream* getOutputStream() { return outputStream_; }

  void setConnector(MAB_Connector* connector) { connector_ = connector; }
  MAB_Connector* connector() const { return connector_; }
  // Engine priority 1..6; taken at the next startThread.
  void setPriority(int32_t priority) { priority_ = priority; }
  int32_t priority() const { return priority_; }
  const char* name() const { return name_; }
  // Copies the name with its terminating zero.
  void getName(char* out) const;
  // 0, or 1 with a warning when one is set already (the first stays).
  int setListener(MAB_ErrorListener* listener);

  // 0 started, 1 already running, 2 no thread could be made.
  int startThread();
  // Sets the stop flag and wakes the thread. From another thread it also waits for the
  // thread to end; from the component's own thread it returns at once, the thread ends
  // itself when its loop sees the flag, and the next stopThread (or the destructor) from
  // elsewhere joins it.
  void stopThread();
  void notifyError(int code);
  bool stopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  // Set up when the component opens, updated after every unit it writes; read by the
  // session monitor.
  MAB_RateMeter& rateMeter() { return rateMeter_; }

 protected:
  // The run contract: wait for the connector's signal, pop until it is empty and process
  // each buffer (process gives it back to its pool), leave after any buffer once a stop is
  // requested, or at once with a non-zero result of process. Each buffer dealt with is
  // reported to the connector, whose waitUntilDone tells when the queue is coded.
  template <typename Process>
  int serve(Process process);

 private:
  static void ThreadEntry(void* component);
  void requestStop();

  MAB_Connector* connector_ = nullptr;
  const char* name_;
  OS_Thread* thread_ = nullptr;
  std::atomic<bool> stopRequested_{false};
  int32_t priority_ = 3;
  MAB_ErrorListener* listener_ = nullptr;
  OS_Mutex mutex_;
  AU_OutputStream* outputStream_ = nullptr;
  MAB_RateMeter rateMeter_;
};

template <typename Process>
int MAB_Component::serve(Process process) {
  if (!connector_) return OS_ERR_INTERNAL;
  for (;;) {
    OS_ConditionWait(connector_->condition());
    while (MAB_MediaBuffer* buffer = connector_->pop()) {
      const int error = process(buffer);
      connector_->itemDone();
      if (error) return error;
      if (stopRequested()) return 0;
    }
    if (stopRequested()) return 0;
  }
}
