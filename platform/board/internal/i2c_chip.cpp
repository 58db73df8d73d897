/*
 * Stores written bytes in successive registers, the sub-address wrapping from 255 to 0.
 */
#include "board/internal/i2c_chip.h"

namespace board {

bool I2cChip::writeByte(uint8_t value) {
  if (!subAddressSet_) {
    subAddress_ = value;
    subAddressSet_ = true;
    return true;
  }
  registers_[subAddress_++] = value;
  return true;
}

}  // namespace board
