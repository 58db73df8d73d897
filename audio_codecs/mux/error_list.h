// The codes a multiplexer has recorded; they only accumulate.
#pragma once

#include <cstdint>
#include <vector>

namespace mux {

class ErrorList {
 public:
  ErrorList() { codes_.reserve(16); }
  // A warning repeated back to back is kept once, so a long run that keeps
  // pausing for output room does not grow the list without bound.
  void Record(uint32_t code);
  bool HasError() const { return errors_ > 0; }
  const std::vector<uint32_t>& Codes() const { return codes_; }
  // The most recent error, warnings aside; 0 when there is none.
  uint32_t LastError() const;

 private:
  std::vector<uint32_t> codes_;
  int errors_ = 0;
};

}  // namespace mux
