/*
 * Delivers a board's interrupt to the driver's routine under a lock, then lets the DPC do the
 * slower work outside it. Connect the interrupt before initialising its DPC, which copies the
 * manual flag from it.
 */
#include "kernel/interrupt.h"

#include <chrono>

namespace kernel {

NTSTATUS Interrupt::connect(PciBoard& board, Routine routine, void* context) {
  if (board_) return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> guard(lock_);
    routine_ = routine;
    context_ = context;
    manual_ = board.manualClock();
    board_ = &board;
  }
  // Comes after the fields are set, as an interrupt may arrive at once.
  board.connectInterrupt(this);
  return STATUS_SUCCESS;
}

void Interrupt::disconnect() {
  if (!board_) return;
  // Called without lock_, which the interrupt being waited for needs to finish.
  board_->connectInterrupt(nullptr);  // waits for a running interrupt
  std::lock_guard<std::mutex> guard(lock_);
  board_ = nullptr;
}

void Interrupt::interrupt() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!routine_) return;
    // Marks this thread as owner, so synchronize() inside the routine runs directly instead of
    // deadlocking on lock_.
    Owner owner(*this);
    routine_(*this, context_);
  }
  if (dpc_) dpc_->afterInterrupt();
}

Dpc::~Dpc() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Dpc::initialize(Interrupt& interrupt, Routine routine, void* context, int delayMs) {
  interrupt_ = &interrupt;
  routine_ = routine;
  context_ = context;
  delayMs_ = delayMs;
  manual_ = interrupt.manual_;
  interrupt.dpc_ = this;
  if (!manual_ && !thread_.joinable()) thread_ = std::thread(&Dpc::thread, this);
}

bool Dpc::queue(uintptr_t argument1, uintptr_t argument2) {
  std::lock_guard<std::mutex> guard(lock_);
  if (queued_) return false;
  queued_ = true;
  deferred_ = manual_ && delayMs_ > 0;
  argument1_ = argument1;
  argument2_ = argument2;
  if (!manual_) wake_.notify_all();
  return true;
}

void Dpc::afterInterrupt() {
  if (!manual_) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!queued_) return;
    // With a delay, interrupt 1 queues the DPC and only clears this flag; interrupt 2 then runs
    // it.
    if (deferred_) {  // late: the next interrupt comes first
      deferred_ = false;
      return;
    }
  }
  run();
}

void Dpc::run() {
  uintptr_t a1, a2;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!queued_) return;
    queued_ = false;  // from here on the interrupt may queue it again
    a1 = argument1_;
    a2 = argument2_;
  }
  routine_(*this, context_, a1, a2);
}

void Dpc::thread() {
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    wake_.wait(guard, [this] { return queued_ || stopping_; });
    // Tested before queued_, so work still waiting at destruction is dropped.
    if (stopping_) return;
    if (delayMs_ > 0) {
      // queued_ stays true during the delay, so further queue() calls are refused; stopping cuts
      // the wait short.
      if (wake_.wait_for(guard, std::chrono::milliseconds(delayMs_), [this] { return stopping_; }))
        return;
    }
    // run() takes lock_ itself, and the routine may call queue().
    guard.unlock();
    run();
    guard.lock();
  }
}

}  // namespace kernel
