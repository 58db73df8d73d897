// Writes values most significant bit first into a caller's buffer; the
// counting form (no buffer) only measures.
#pragma once

#include <cstdint>

namespace audio::ac3 {

class BitWriter {
 public:
  BitWriter(uint8_t* buffer, int capacityBits) : buffer_(buffer), capacity_(capacityBits) {}

  // Stores the low `bits` bits of value (bits <= 24).
  void Put(uint32_t value, int bits);
  // Leaves bits as they are (zero) and moves on.
  void Skip(int bits) { position_ += bits; }
  int Position() const { return position_; }
  bool Overflowed() const { return position_ > capacity_; }

 private:
  uint8_t* buffer_;
  int capacity_;
  int position_ = 0;
};

// CRC-16 with polynomial x^16 + x^15 + x^2 + 1, initial value 0, MSB first.
uint16_t Crc16(const uint8_t* data, int bytes, uint16_t crc = 0);

// The CRC that, placed in the first two bytes of data (which must be zero),
// makes the CRC of the whole run zero.
uint16_t LeadingCrc(const uint8_t* data, int bytes);

}  // namespace audio::ac3
