// The bit reader of the header parsers, shared with the video decoder's header
// parsing: the next n (1 to 8) bits, most significant first. `bitsLeft` counts the
// unread bits of the current byte from its least significant end (8: none read yet).
// It does not check the end of the data: callers make sure the bytes exist.
#pragma once

#include <cstdint>

namespace kalem {

inline uint8_t ReadStreamBits(const uint8_t** cursor, int32_t* consumed, int32_t* bitsLeft,
                              int32_t n) {
  const uint32_t byte = **cursor;
  if (*bitsLeft > n) {
    *bitsLeft -= n;
    return static_cast<uint8_t>((byte >> *bitsLeft) & ((1u << n) - 1));
  }
  const int32_t rest = n - *bitsLeft;
  uint32_t value = (byte & ((1u << *bitsLeft) - 1)) << rest;
  ++*cursor;
  ++*consumed;
  if (rest > 0) value |= static_cast<uint32_t>(**cursor) >> (8 - rest);
  *bitsLeft = 8 - rest;
  return static_cast<uint8_t>(value);
}

}  // namespace kalem
