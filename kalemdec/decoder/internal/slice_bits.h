// The slice layer's bit reader: a window over the bytes of one slice that reads zeros past
// their end, so a damaged or cut slice never reads outside its bytes. The macroblock loop
// asks Overrun after each macroblock and abandons the slice once it has read past the end.
//
// The next bits wait left-aligned in a 64-bit window that always holds at least 32 of
// them, so a peek is one shift and the bytes are fetched again only every few codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kalem {

class SliceBits {
 public:
  SliceBits(const uint8_t* data, size_t size) : data_(data), size_(size) { Load(); }

  // The next n (1..32) bits without consuming them.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(window_ >> (64 - n)); }
  // Consumes n (0..32) bits.
  void Skip(int n) {
    position_ += static_cast<size_t>(n);
    window_ <<= n;
    if (position_ > refillAt_) Load();
  }
  // Consumes n bits, refilling only once fewer than 17 are left: for a loop that peeks at
  // most 17 bits between loose skips, so that it refills a third less often. Skip() and
  // Settle() restore the 32 bits the other reads expect.
  void SkipLoose(unsigned n) {
    position_ += static_cast<size_t>(n);
    window_ <<= n;
    if (position_ > refillAt_ + 15) Load();
  }
  // Reloads whether or not it must: after a block's codes the test would go either way
  // unforeseeably, and the full window spares the next few reads their refills.
  void Settle() { Load(); }
  uint32_t Get(int n) {
    const uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  // Consumes n (0..32) bits; none read as 0. For a field whose length the data decide, read
  // without a branch on it.
  uint32_t GetOrZero(int n) {
    const auto value = static_cast<uint32_t>((window_ >> 1) >> (63 - n));
    Skip(n);
    return value;
  }
  // A signed field of n bits in two's complement.
  int32_t GetSigned(int n) {
    const auto value = static_cast<int32_t>(Get(n));
    return value >= (1 << (n - 1)) ? value - (1 << n) : value;
  }
  bool Overrun() const { return position_ > 8 * size_; }
  size_t position() const { return position_; }

 private:
  // The window from the current position: at least 57 bits. Forced inline: a call would take
  // the reader out of the registers of the loops that refill it.
  [[gnu::always_inline]] void Load() {
    window_ = Bytes(position_ >> 3) << (position_ & 7);
    refillAt_ = (position_ & ~size_t{7}) + 32;
  }
  // Eight bytes from `byte` on, big-endian, zeros past the end.
  uint64_t Bytes(size_t byte) const {
    if (byte + 8 <= size_) {
      uint64_t v;
      std::memcpy(&v, data_ + byte, 8);
      return __builtin_bswap64(v);
    }
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | (byte + i < size_ ? data_[byte + i] : 0u);
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  uint64_t window_ = 0;
  // The window holds the 64 bits from byte position_ / 8 on: past this position fewer than 32
  // of them are left. One compare a skip, without a count of its own.
  size_t refillAt_ = 0;
};

}  // namespace kalem
