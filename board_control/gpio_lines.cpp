/*
 * Drives and samples the two bus lines through one register, with a wait after each access for
 * pacing.
 */
#include "board_control/gpio_lines.h"

#include "kernel/registers.h"

void GpioLines::SetLines(bool sda, bool scl) {
  WRITE_REGISTER_ULONG(register_, (sda ? kSda : 0) | (scl ? kScl : 0));
  timer_.WaitMicroseconds(kLineWaitUs);
}

ULONG GpioLines::ReadLines() {
  const ULONG value = READ_REGISTER_ULONG(register_);
  timer_.WaitMicroseconds(kLineWaitUs);
  return value;
}
