// Interrupt object and deferred procedure call.
//
// The interrupt routine runs under the interrupt's lock on the thread that
// raised the board's interrupt; Synchronize runs a routine under the same
// lock. A DPC queued by the routine runs afterwards, outside the lock: on the
// DPC's own thread with a real-time board, before the interrupt returns with a
// manual board (so a test's frame step includes it). A DPC that is already
// queued is not queued again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kernel/ntstatus.h"
#include "kernel/pci_board.h"

namespace kernel {

class Dpc;

class Interrupt : private InterruptSink {
 public:
  using Routine = bool (*)(Interrupt& interrupt, void* context);

  Interrupt() = default;
  ~Interrupt() override { disconnect(); }
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  NTSTATUS connect(PciBoard& board, Routine routine, void* context);
  // Waits for a running interrupt routine; afterwards none runs again.
  void disconnect();
  bool connected() const { return board_ != nullptr; }

  // Runs f under the interrupt lock (at once when this thread holds it).
  template <class F>
  auto synchronize(F&& f) {
    if (held()) return f();
    std::lock_guard<std::mutex> guard(lock_);
    Owner owner(*this);
    return f();
  }
  // True on the thread that runs the interrupt routine or a synchronized routine.
  bool held() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  friend class Dpc;
  struct Owner {
    explicit Owner(Interrupt& i) : interrupt(i) { i.owner_ = std::this_thread::get_id(); }
    ~Owner() { interrupt.owner_ = std::thread::id(); }
    Interrupt& interrupt;
  };
  void interrupt() override;

  std::mutex lock_;
  std::atomic<std::thread::id> owner_{};
  PciBoard* board_ = nullptr;
  Routine routine_ = nullptr;
  void* context_ = nullptr;
  Dpc* dpc_ = nullptr;
  bool manual_ = false;
};

class Dpc {
 public:
  using Routine = void (*)(Dpc& dpc, void* context, uintptr_t argument1, uintptr_t argument2);

  Dpc() = default;
  ~Dpc();
  Dpc(const Dpc&) = delete;
  Dpc& operator=(const Dpc&) = delete;

  // Readies the DPC for the interrupt's device; delayMs makes it run late
  // (with a manual board: after the next interrupt).
  void initialize(Interrupt& interrupt, Routine routine, void* context, int delayMs);
  // False (and nothing changes) when it is still queued.
  bool queue(uintptr_t argument1, uintptr_t argument2);

 private:
  friend class Interrupt;
  void afterInterrupt();
  void run();
  void thread();

  Interrupt* interrupt_ = nullptr;
  Routine routine_ = nullptr;
  void* context_ = nullptr;
  int delayMs_ = 0;
  bool manual_ = false;
  std::mutex lock_;
  std::condition_variable wake_;
  bool queued_ = false;
  bool deferred_ = false;
  bool stopping_ = false;
  uintptr_t argument1_ = 0, argument2_ = 0;
  std::thread thread_;
};

}  // namespace kernel
