// Reference counting of the parsing library's objects: a new object holds one
// reference, the last Release deletes it. Counts are not atomic: one chain is
// driven by one thread at a time.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

namespace kalem {

class RefCounted {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  uint32_t AddRef() { return ++count_; }
  uint32_t Release() {
    if (--count_ > 0) return count_;
    delete this;
    return 0;
  }

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;

 private:
  uint32_t count_ = 1;
};

// A counted reference: storing an object releases the one it replaces.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Shares p: adds a reference.
  explicit Ref(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  Ref(Ref<U>&& other) noexcept : p_(other.Detach()) {}
  ~Ref() { Clear(); }
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  // Takes over the reference a new object was born with.
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  void Clear() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* Detach() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A new object, or an empty reference when memory runs out.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Adopt(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace kalem
