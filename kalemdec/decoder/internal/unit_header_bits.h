// Fields of a header unit, bounded by the unit: reading past its end gives zeros and marks
// the header incomplete, so a cut or damaged header is refused rather than read outside its
// bytes. The bits themselves come through the parsing library's reader.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kalemspl/parser/read_stream_bits.h"

namespace kalem {

class UnitHeaderBits {
 public:
  UnitHeaderBits(const uint8_t* data, size_t size) : cursor_(data), size_(size) {}

  // The next n (1..32) bits, most significant first.
  uint32_t Get(int n) {
    uint32_t value = 0;
    for (; n > 0; n -= 8) {
      const int wanted = std::min(n, 8);
      // The shared reader never looks past the bits it is asked for, so asking only for the
      // bits the unit still holds keeps it inside the bytes.
      const int held = static_cast<int>(std::min<size_t>(wanted, Remaining()));
      const uint32_t bits = held > 0 ? ReadStreamBits(&cursor_, &consumed_, &bitsLeft_, held) : 0;
      value = (value << wanted) | (bits << (wanted - held));
      position_ += static_cast<size_t>(wanted);
    }
    return value;
  }
  // False once a field reached past the unit.
  bool complete() const { return position_ <= 8 * size_; }

 private:
  size_t Remaining() const { return position_ < 8 * size_ ? 8 * size_ - position_ : 0; }

  const uint8_t* cursor_;
  size_t size_;
  size_t position_ = 0;
  int32_t consumed_ = 0, bitsLeft_ = 8;
};

}  // namespace kalem
