// Fields of a header unit, bounded by the unit: reading past its end gives zeros and marks
// the header incomplete, so a cut or damaged header is refused rather than read outside its
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kalem {

class HeaderBits {
 public:
  HeaderBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next n (1..32) bits, most significant first.
  uint32_t Get(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i, ++position_) {
      const size_t byte = position_ >> 3;
      const uint32_t bit = byte < size_ ? (data_[byte] >> (7 - (position_ & 7))) & 1u : 0u;
      value = (value << 1) | bit;
    }
    return value;
  }
  // False once a field reached past the unit.
  bool complete() const { return position_ <= 8 * size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace kalem
