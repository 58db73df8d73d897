// The I2C bus on the GPIO register: decodes START, STOP, bytes, acknowledges
// and reads from the two lines the host drives, with open-drain (wired-AND)
// SDA, and logs every transaction step for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "board/internal/i2c_chip.h"

namespace board {

struct I2cEvent {
  enum Kind { Start, Stop, Write, Read } kind;
  uint8_t value = 0;   // the byte written or read
  bool acked = false;  // Write: the chip acknowledged; Read: the host acknowledged
  bool operator==(const I2cEvent&) const = default;
};

class I2cBus {
 public:
  void attach(I2cChip* chip) { chips_.push_back(chip); }

  // The host sets its two lines (true = released/high).
  void setLines(bool sda, bool scl);
  // The SDA line as everyone sees it.
  bool sda() const { return hostSda_ && chipSda_; }
  bool scl() const { return scl_; }

  const std::vector<I2cEvent>& log() const { return log_; }
  void clearLog() { log_.clear(); }

 private:
  enum class State { Idle, Receive, AckOut, Transmit, AckIn };

  void onStart();
  void onRisingClock(bool bit);
  void onFallingClock();
  void finishReceivedByte();
  I2cChip* find(uint8_t address) const;

  std::vector<I2cChip*> chips_;
  std::vector<I2cEvent> log_;
  bool hostSda_ = true;
  bool chipSda_ = true;
  bool scl_ = true;
  State state_ = State::Idle;
  bool addressPhase_ = false;
  bool reading_ = false;
  bool nextAck_ = false;
  int bits_ = 0;
  uint8_t shift_ = 0;
  I2cChip* selected_ = nullptr;
};

}  // namespace board
