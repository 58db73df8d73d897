// A first-in first-out list of driver records shared with the interrupt
// routine: bound to an interrupt, every operation outside the routine runs
// synchronised with it. The list stores pointers; it never owns the records.
#pragma once

#include <cstddef>
#include <deque>

#include "kernel/interrupt.h"

namespace kernel {

template <class T>
class InterruptSafeList {
 public:
  void bind(Interrupt *interrupt) { interrupt_ = interrupt; }

  void insertTail(T *item) { run([&] { items_.push_back(item); }); }
  T *removeHead() {
    return run([&]() -> T * {
      if (items_.empty()) return nullptr;
      T *item = items_.front();
      items_.pop_front();
      return item;
    });
  }
  T *head() { return run([&]() -> T * { return items_.empty() ? nullptr : items_.front(); }); }
  // The record after the head, or null.
  T *second() { return run([&]() -> T * { return items_.size() < 2 ? nullptr : items_[1]; }); }
  size_t count() { return run([&] { return items_.size(); }); }

 private:
  template <class F>
  auto run(F &&f) {
    if (interrupt_) return interrupt_->synchronize(f);
    return f();
  }
  Interrupt *interrupt_ = nullptr;
  std::deque<T *> items_;
};

}  // namespace kernel
