// Fields of a gathered header, most significant bit first, read with ReadStreamBits.
// Reads past the gathered bytes give zero bits instead of touching other memory.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kalemspl/parser/read_stream_bits.h"

namespace kalem {

class GatheredHeaderBits {
 public:
  GatheredHeaderBits(const uint8_t* data, int32_t size) : cursor_(data), size_(size) {}

  // Up to 32 bits.
  uint32_t Read(int32_t bits) {
    uint32_t value = 0;
    for (; bits > 0; bits -= 8) {
      const int32_t n = std::min(bits, 8);
      value = (value << n) | ReadPart(n);
    }
    return value;
  }
  void Skip(int32_t bits) {
    for (; bits > 0; bits -= 32) Read(std::min(bits, 32));
  }

 private:
  uint32_t ReadPart(int32_t n) {
    const bool inside = consumed_ < size_ && (n <= bitsLeft_ || consumed_ + 1 < size_);
    if (inside) return ReadStreamBits(&cursor_, &consumed_, &bitsLeft_, n);
    consumed_ = size_;
    return 0;
  }

  const uint8_t* cursor_;
  int32_t consumed_ = 0;
  int32_t bitsLeft_ = 8;
  int32_t size_;
};

}  // namespace kalem
