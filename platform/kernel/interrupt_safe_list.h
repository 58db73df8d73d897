// A first-in first-out list of driver records shared with the interrupt
// routine: bound to an interrupt, every operation outside the routine runs
// synchronised with it. The list stores pointers in a ring sized when it is
// made, so the interrupt routine moves records without allocating; it never
// owns them.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel/interrupt.h"

namespace kernel {

template <class T>
class InterruptSafeList {
 public:
  explicit InterruptSafeList(size_t capacity = 64) : ring_(capacity) {}

  void bind(Interrupt* interrupt) { interrupt_ = interrupt; }

  // False when the list is full.
  bool insertTail(T* item) {
    return run([&] {
      if (count_ == ring_.size()) return false;
      ring_[(head_ + count_++) % ring_.size()] = item;
      return true;
    });
  }
  T* removeHead() {
    return run([&]() -> T* {
      if (count_ == 0) return nullptr;
      T* item = ring_[head_];
      head_ = (head_ + 1) % ring_.size();
      --count_;
      return item;
    });
  }
  T* head() { return at(0); }
  // The record after the head, or null.
  T* second() { return at(1); }
  // The record `index` places behind the head, or null.
  T* at(size_t index) {
    return run(
        [&]() -> T* { return index < count_ ? ring_[(head_ + index) % ring_.size()] : nullptr; });
  }
  size_t count() {
    return run([&] { return count_; });
  }

 private:
  template <class F>
  auto run(F&& f) {
    if (interrupt_) return interrupt_->synchronize(f);
    return f();
  }
  Interrupt* interrupt_ = nullptr;
  std::vector<T*> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace kernel
