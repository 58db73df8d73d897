// The two general-purpose I/O lines of the board that carry the I2C bus: one
// 32-bit register (bit 7 data, bit 0 clock). Every access is followed by a
// 5 us busy wait, which sets the bus clock.
#pragma once

#include "board_control/timer.h"
#include "win32/types.h"

class GpioLines {
 public:
  static constexpr ULONG kSda = 0x80;
  static constexpr ULONG kScl = 0x01;
  static constexpr uint32_t kLineWaitUs = 5;

  explicit GpioLines(PreciseTimer& timer) : timer_(timer) {}

  // The register the lines live in; null parks them on a private word (board closed).
  void SetRegister(volatile ULONG* reg) { register_ = reg ? reg : &parked_; }

  void SetLines(bool sda, bool scl);
  // The register as read; bit 7 is the data line as the board sees it.
  ULONG ReadLines();

 private:
  PreciseTimer& timer_;
  ULONG parked_ = 0;
  volatile ULONG* register_ = &parked_;
};
