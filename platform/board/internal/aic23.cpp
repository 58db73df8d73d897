#include "board/internal/aic23.h"

#include <algorithm>
#include <cmath>

namespace board {
namespace {

// The published power-on values of registers 0 to 9; the others read 0.
constexpr std::array<uint16_t, 10> kPowerOn = {0x097, 0x097, 0x0F9, 0x0F9, 0x01A,
                                               0x008, 0x007, 0x001, 0x020, 0x000};

double lineGain(uint16_t word) {
  return std::pow(10.0, (int(word & Aic23::kVolumeMask) - Aic23::kZeroDbVolume) * 1.5 / 20.0);
}

int16_t scaled(int16_t sample, double gain) {
  return int16_t(std::clamp(std::lround(sample * gain), -32768L, 32767L));
}

}  // namespace

Aic23::Aic23() : I2cChip("AIC23", kAddress) { reset(); }

void Aic23::reset() {
  registers_.fill(0);
  std::copy(kPowerOn.begin(), kPowerOn.end(), registers_.begin());
  gain_ = {lineGain(registers_[kLeftLineIn]), lineGain(registers_[kRightLineIn])};
}

// Two bytes make one register write; a third byte is not acknowledged.
bool Aic23::writeByte(uint8_t value) {
  if (bytes_ >= 2) return false;
  if (bytes_++ == 0) {
    subAddress_ = value;
    return true;
  }
  store(subAddress_ >> 1, uint16_t((subAddress_ & 1) << 8 | value));
  return true;
}

void Aic23::store(int index, uint16_t value) {
  if (index == kReset) return reset();
  registers_[index] = value;
  if (index != kLeftLineIn && index != kRightLineIn) return;
  // The simultaneous-update bit sets the other channel's line input too.
  if (value & kBothChannels) registers_[kLeftLineIn + kRightLineIn - index] = value;
  gain_ = {lineGain(registers_[kLeftLineIn]), lineGain(registers_[kRightLineIn])};
}

void Aic23::capture(int16_t* left, int16_t* right) const {
  if (registers_[kAnalogPath] & kMicrophoneInput) {
    *left = *right = 0;
    return;
  }
  *left = scaled(*left, gain_[0]);
  *right = scaled(*right, gain_[1]);
}

}  // namespace board
