// Fields of a header unit read with the parsing library's bit reader, bounded by the unit:
// reading past its end gives zeros and marks the header incomplete. The unit must be
// followed by at least one zero byte (the reader looks at the next byte of a split field).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kalemspl/parser/read_stream_bits.h"

namespace kalem {

class HeaderBits {
 public:
  HeaderBits(const uint8_t* data, size_t size) : cursor_(data), size_(size) {}

  // The next n (1..32) bits, most significant first.
  uint32_t Get(int n) {
    uint32_t value = 0;
    for (; n > 0; n -= 8) {
      const int k = n < 8 ? n : 8;
      if (static_cast<size_t>(consumed_) >= size_) {
        complete_ = false;
        value <<= k;
        continue;
      }
      value = (value << k) | ReadStreamBits(&cursor_, &consumed_, &bitsLeft_, k);
    }
    if (static_cast<size_t>(consumed_) >= size_ && bitsLeft_ < 8) complete_ = false;
    return value;
  }
  // False once a field reached past the unit.
  bool complete() const { return complete_; }

 private:
  const uint8_t* cursor_;
  size_t size_;
  int32_t consumed_ = 0;
  int32_t bitsLeft_ = 8;
  bool complete_ = true;
};

}  // namespace kalem
