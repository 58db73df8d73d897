/*
 * Takes the first byte as a register address, then fills consecutive registers.
 */
#include "board/i2c_chip.h"

namespace board {

void I2cChip::writeByte(uint8_t value) {
  if (!subAddressSet_) {
    subAddress_ = value;
    subAddressSet_ = true;
    return;
  }
  registers_[subAddress_++] = value;
}

}  // namespace board
