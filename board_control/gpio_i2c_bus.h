// The host-driven I2C bus on the GPIO lines: bus conditions, bytes and
// acknowledges, and the four register transfers of II2CControl. Addresses are
// 8-bit write addresses; only the low 8 bits of address and sub-address are
// sent. A transfer stops the bus and fails with E_FAIL at the first missing
// acknowledge. The bus has no lock: transfers must not interleave.
#pragma once

#include "board_control/gpio_lines.h"
#include "win32/types.h"

class I2cBus {
 public:
  explicit I2cBus(PreciseTimer& timer) : lines_(timer) {}

  void SetRegister(volatile ULONG* reg) { lines_.SetRegister(reg); }
  GpioLines& Lines() { return lines_; }

  void I2CStart();
  void I2CStop();
  void I2CWriteByte(BYTE value);
  // True when the chip pulled the data line low.
  bool I2CGetAck();
  BYTE I2CReadByte();
  void I2CSendAck();
  void I2CSendNack();

  HRESULT I2CWrite(LONG address, LONG sub, BYTE value);
  // *value is left alone when the transfer fails.
  HRESULT I2CRead(LONG address, LONG sub, BYTE* value);
  HRESULT I2CReadBlock(LONG address, LONG sub, BYTE* data, LONG size);
  HRESULT I2CWriteBlock(LONG address, LONG sub, const BYTE* data, LONG size);

 private:
  // Start, address, ack, sub-address, ack; false (after a stop) when unacknowledged.
  bool Select(LONG address, LONG sub);
  // The repeated start and the read address; false (after a stop) when unacknowledged.
  bool TurnToRead(LONG address);
  // A byte and its acknowledge; false (after a stop) when unacknowledged.
  bool SendAcked(BYTE value);

  GpioLines lines_;
};
