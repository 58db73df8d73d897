/*
 * Decodes the host's two line levels into I2C transfers and drives the chips' side of SDA.
 * setLines compares old and new levels: an SDA change under a high clock is a START or STOP, a
 * rising clock samples a bit, and a falling clock moves the state machine on and changes what the
 * chip puts out. The host must therefore make a separate call for each clock edge.
 */
#include "board/internal/simulated_i2c_bus.h"

namespace board {

void I2cBus::setLines(bool sda, bool scl) {
  // The combined line is compared, so a host edge hidden by a chip holding SDA low makes no START
  // or STOP.
  bool oldSda = this->sda();
  bool oldScl = scl_;
  hostSda_ = sda;
  // A data change and a clock change in one write count as data first.
  if (oldScl && scl && oldSda != this->sda()) {
    if (!this->sda()) {
      onStart();
    } else {
      log_.push_back({I2cEvent::Stop});
      state_ = State::Idle;
      chipSda_ = true;
    }
  }
  scl_ = scl;
  if (!oldScl && scl) onRisingClock(this->sda());
  if (oldScl && !scl) onFallingClock();
}

void I2cBus::onStart() {
  log_.push_back({I2cEvent::Start});
  state_ = State::Receive;
  addressPhase_ = true;
  reading_ = false;
  selected_ = nullptr;
  bits_ = 0;
  shift_ = 0;
  chipSda_ = true;
}

void I2cBus::onRisingClock(bool bit) {
  switch (state_) {
    case State::Receive:
      shift_ = static_cast<uint8_t>(shift_ << 1 | bit);
      ++bits_;
      break;
    case State::AckIn:
      log_.push_back({I2cEvent::Read, shift_, !bit});
      nextAck_ = !bit;
      break;
    default:
      break;
  }
}

void I2cBus::onFallingClock() {
  switch (state_) {
    case State::Receive:
      if (bits_ == 8) finishReceivedByte();
      break;
    case State::AckOut:
      // The acknowledge clock is over: release SDA, then send or receive.
      chipSda_ = true;
      bits_ = 0;
      shift_ = 0;
      // A refused address leaves no chip selected, and clocks are ignored until the next START; a
      // refused data byte keeps its chip.
      if (!selected_) {
        state_ = State::Idle;
      } else if (reading_) {
        state_ = State::Transmit;
        shift_ = selected_->readByte();
        chipSda_ = (shift_ & 0x80) != 0;
      } else {
        state_ = State::Receive;
      }
      break;
    case State::Transmit:
      // The top bit went out on entry to this state, so bits_ counts the bits already clocked:
      // with shift_ 0xA5 and bits_ now 1, bit 6 follows, a 0.
      if (++bits_ == 8) {
        chipSda_ = true;  // the host acknowledges
        state_ = State::AckIn;
      } else {
        chipSda_ = ((shift_ << bits_) & 0x80) != 0;
      }
      break;
    case State::AckIn:
      if (nextAck_) {
        bits_ = 0;
        shift_ = selected_->readByte();
        chipSda_ = (shift_ & 0x80) != 0;
        state_ = State::Transmit;
      } else {
        state_ = State::Idle;
      }
      break;
    case State::Idle:
      break;
  }
}

void I2cBus::finishReceivedByte() {
  bool acked;
  if (addressPhase_) {
    addressPhase_ = false;
    reading_ = (shift_ & 1) != 0;
    selected_ = find(shift_ & 0xFE);
    if (selected_ && reading_ && !selected_->readable()) selected_ = nullptr;
    acked = selected_ != nullptr;
    if (selected_ && !reading_) selected_->begin();
  } else {
    acked = selected_ && selected_->writeByte(shift_);
  }
  log_.push_back({I2cEvent::Write, shift_, acked});
  chipSda_ = !acked;
  state_ = State::AckOut;
}

I2cChip* I2cBus::find(uint8_t address) const {
  for (I2cChip* chip : chips_) {
    if (chip->address() == address) return chip;
  }
  return nullptr;
}

}  // namespace board
