// A BSTR owned for one scope: interfaces take real BSTRs, not literals.
#pragma once

#include <utility>

#include "com/bstr.h"

class CScopedBstr {
 public:
  CScopedBstr() = default;
  explicit CScopedBstr(const OLECHAR* text) : text_(text ? SysAllocString(text) : nullptr) {}
  ~CScopedBstr() { SysFreeString(text_); }
  CScopedBstr(const CScopedBstr&) = delete;
  CScopedBstr& operator=(const CScopedBstr&) = delete;

  operator BSTR() const { return text_; }
  // For out parameters: frees the present string first.
  BSTR* operator&() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }

 private:
  BSTR text_ = nullptr;
};
