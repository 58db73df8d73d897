// A chip on the board's I2C bus: an address, a register file with an
// auto-incrementing sub-address, as the Philips video chips behave. Chips
// that take their bytes otherwise override the transfer hooks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace board {

class I2cChip {
 public:
  I2cChip(std::string name, uint8_t writeAddress)
      : name_(std::move(name)), address_(writeAddress) {}
  virtual ~I2cChip() = default;

  const std::string& name() const { return name_; }
  uint8_t address() const { return address_; }  // 8-bit write address

  // A write transfer addressed to this chip begins (after its address was acknowledged).
  virtual void begin() { subAddressSet_ = false; }
  // A byte written by the host: first the sub-address, then register values;
  // false when the chip does not acknowledge it.
  virtual bool writeByte(uint8_t value);
  // Whether the chip answers its read address.
  virtual bool readable() const { return true; }
  // The next byte the host reads.
  uint8_t readByte() { return registers_[subAddress_++]; }

  uint8_t reg(uint8_t index) const { return registers_[index]; }
  void setReg(uint8_t index, uint8_t value) { registers_[index] = value; }

 private:
  std::string name_;
  uint8_t address_;
  std::array<uint8_t, 256> registers_{};
  uint8_t subAddress_ = 0;
  bool subAddressSet_ = false;
};

// The decoder's register 0x08 bit 6 selects 60 Hz fields (the NTSC group).
constexpr uint8_t kDecoderModeRegister = 0x08;
constexpr uint8_t kDecoder60HzBit = 0x40;

}  // namespace board
