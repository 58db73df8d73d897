#include "audio_codecs/ac3/ac3_bit_writer.h"

#include <array>

namespace audio::ac3 {

void BitWriter::Put(uint32_t value, int bits) {
  if (buffer_ != nullptr && position_ + bits <= capacity_) {
    // The buffer starts cleared: OR each byte's share of the value into place.
    while (bits > 0) {
      int room = 8 - (position_ & 7);
      int take = bits < room ? bits : room;
      uint32_t part = (value >> (bits - take)) & ((1u << take) - 1);
      buffer_[position_ >> 3] |= static_cast<uint8_t>(part << (room - take));
      position_ += take;
      bits -= take;
    }
    return;
  }
  position_ += bits;
}

namespace {

constexpr uint16_t kPolynomial = 0x8005;

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    uint16_t crc = static_cast<uint16_t>(byte << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ kPolynomial : crc << 1);
    table[byte] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t Crc16(const uint8_t* data, int bytes, uint16_t crc) {
  for (int i = 0; i < bytes; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ data[i]]);
  return crc;
}

namespace {

// Multiplication in GF(2)[x] modulo the CRC polynomial.
uint16_t MultiplyModulo(uint16_t a, uint16_t b) {
  uint16_t product = 0;
  for (int i = 15; i >= 0; --i) {
    product =
        static_cast<uint16_t>((product & 0x8000) ? (product << 1) ^ kPolynomial : product << 1);
    if ((b >> i) & 1) product ^= a;
  }
  return product;
}

// x^exponent modulo the polynomial.
uint16_t PowerOfX(long exponent) {
  uint16_t result = 1, base = 2;  // x
  while (exponent > 0) {
    if (exponent & 1) result = MultiplyModulo(result, base);
    base = MultiplyModulo(base, base);
    exponent >>= 1;
  }
  return result;
}

}  // namespace

uint16_t LeadingCrc(const uint8_t* data, int bytes) {
  // With c in the first word the CRC is c x^(8 bytes) + CRC(data) modulo P,
  // so c = CRC(data) x^(-8 bytes). P = (x + 1)(x^15 + x + 1) with the second
  // factor primitive, so x has order 32767 and x^-k = x^(32767 - k mod 32767).
  uint16_t rest = Crc16(data, bytes);
  long shift = (8L * bytes) % 32767;
  return MultiplyModulo(rest, PowerOfX((32767 - shift) % 32767));
}

}  // namespace audio::ac3
