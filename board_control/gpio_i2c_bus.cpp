/*
 * Builds I2C transfers out of single line states, each one a write to the GPIO lines followed by
 * their wait. Data changes while the clock is low; a change while it is high is a start or a stop.
 * A block read first writes the sub-address, then turns the bus round with a second start.
 * SendAcked stops the bus itself on a missing acknowledge, so its callers just return.
 */
#include "board_control/gpio_i2c_bus.h"

#include <initializer_list>

#include "com/hresult.h"

namespace {

struct LineStep {
  bool sda, scl;
};

void Drive(GpioLines& lines, std::initializer_list<LineStep> steps) {
  for (const LineStep step : steps) lines.SetLines(step.sda, step.scl);
}

}  // namespace

void I2cBus::I2CStart() { Drive(lines_, {{1, 1}, {1, 1}, {0, 1}, {0, 0}}); }

void I2cBus::I2CStop() { Drive(lines_, {{0, 0}, {0, 1}, {1, 1}, {1, 1}}); }

void I2cBus::I2CWriteByte(BYTE value) {
  // Highest bit first, with the data line steady for the whole clock pulse.
  for (int bit = 7; bit >= 0; --bit) {
    const bool b = (value >> bit) & 1;
    Drive(lines_, {{b, 0}, {b, 1}, {b, 1}, {b, 0}});
  }
}

bool I2cBus::I2CGetAck() {
  // The data line is let go high so that the chip can pull it low.
  Drive(lines_, {{1, 0}, {1, 1}});
  const bool acked = !(lines_.ReadLines() & GpioLines::kSda);
  Drive(lines_, {{1, 1}, {1, 0}});
  return acked;
}

BYTE I2cBus::I2CReadByte() {
  BYTE value = 0;
  for (int i = 0; i < 8; ++i) {
    Drive(lines_, {{1, 0}, {1, 1}});
    value = BYTE(value << 1 | ((lines_.ReadLines() & GpioLines::kSda) ? 1 : 0));
    Drive(lines_, {{1, 1}, {1, 0}});
  }
  return value;
}

// The line goes high again at the end, leaving it to the chip for the next byte.
void I2cBus::I2CSendAck() { Drive(lines_, {{1, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 0}, {1, 0}}); }

void I2cBus::I2CSendNack() { Drive(lines_, {{1, 0}, {1, 0}, {1, 1}, {1, 1}, {1, 0}, {1, 0}}); }

bool I2cBus::SendAcked(BYTE value) {
  I2CWriteByte(value);
  if (I2CGetAck()) return true;
  I2CStop();
  return false;
}

bool I2cBus::Select(LONG address, LONG sub) {
  I2CStart();
  return SendAcked(BYTE(address)) && SendAcked(BYTE(sub));
}

bool I2cBus::TurnToRead(LONG address) {
  I2CStart();
  // The low bit marks a read: write address 0x88 becomes 0x89.
  return SendAcked(BYTE(address + 1));
}

HRESULT I2cBus::I2CWrite(LONG address, LONG sub, BYTE value) {
  return I2CWriteBlock(address, sub, &value, 1);
}

HRESULT I2cBus::I2CRead(LONG address, LONG sub, BYTE* value) {
  return I2CReadBlock(address, sub, value, 1);
}

// Checked before the bus is touched: a block the caller did not give. A read of
// nothing stays off the bus: a chip addressed for reading holds the data line
// until it has sent a byte, which would swallow the stop and the next transfer.
HRESULT I2cBus::I2CReadBlock(LONG address, LONG sub, BYTE* data, LONG size) {
  if (size < 0) return E_INVALIDARG;
  if (size == 0) return S_OK;
  if (!data) return E_POINTER;
  if (!Select(address, sub) || !TurnToRead(address)) return E_FAIL;
  for (LONG i = 0; i < size; ++i) {
    const BYTE value = I2CReadByte();
    // The last byte is refused, which makes the chip release the data line for the stop.
    if (i + 1 < size) I2CSendAck();
    else I2CSendNack();
    data[i] = value;
  }
  I2CStop();
  return S_OK;
}

HRESULT I2cBus::I2CWriteBlock(LONG address, LONG sub, const BYTE* data, LONG size) {
  if (size < 0) return E_INVALIDARG;
  if (size > 0 && !data) return E_POINTER;
  // A size of 0 still sends both addresses.
  if (!Select(address, sub)) return E_FAIL;
  for (LONG i = 0; i < size; ++i)
    if (!SendAcked(data[i])) return E_FAIL;
  I2CStop();
  return S_OK;
}
