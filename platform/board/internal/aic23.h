// The TI AIC23 stereo audio codec of the kr4t9 board. It is write only: each
// transfer sets one 9-bit register, the sub-address byte carrying the register
// number times 2 plus data bit 8 and the next byte data bits 7-0. The registers
// power on with the values of the codec's published map and keep what is
// written. Of them, the line-input volumes (registers 0 and 1: 1.5 dB steps, 23
// is 0 dB) and the input select of the analogue path (register 4) act on the
// captured audio; mute, power-down and interface bits are kept, not acted on.
#pragma once

#include <array>
#include <cstdint>

#include "board/internal/i2c_chip.h"

namespace board {

class Aic23 : public I2cChip {
 public:
  static constexpr uint8_t kAddress = 0x34;
  static constexpr int kRegisters = 16;
  // Registers acting on the capture, and their fields.
  static constexpr int kLeftLineIn = 0, kRightLineIn = 1, kAnalogPath = 4, kReset = 15;
  static constexpr uint16_t kVolumeMask = 0x1F, kBothChannels = 0x100, kMicrophoneInput = 0x04;
  static constexpr int kZeroDbVolume = 23;

  Aic23();

  void begin() override { bytes_ = 0; }
  bool writeByte(uint8_t value) override;
  bool readable() const override { return false; }

  uint16_t word(int index) const { return registers_[index]; }
  // The analogue input as the codec digitises it: line input scaled by the
  // line volume, or the unconnected microphone's silence.
  void capture(int16_t* left, int16_t* right) const;

 private:
  void store(int index, uint16_t value);
  void reset();

  std::array<uint16_t, kRegisters> registers_{};
  std::array<double, 2> gain_{1.0, 1.0};
  int bytes_ = 0;
  uint8_t subAddress_ = 0;
};

}  // namespace board
