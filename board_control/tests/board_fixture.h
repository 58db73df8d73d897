// A simulated board (manual clock, no driver) whose register window 1 is
// mapped as the device control maps it, with an I2C bus on its GPIO register.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "board/internal/kr4_board.h"
#include "board/kr4_registers.h"
#include "board_control/gpio_i2c_bus.h"
#include "kernel/registers.h"

namespace kr4test {

class BoardFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kGpioOffset = kr4reg::kGpio - kr4reg::kWindowLength;

  void SetUp() override { Fit(board::Decoder::Saa7113); }
  void TearDown() override { Unmap(); }

  // Replaces the board by one with this decoder.
  void Fit(board::Decoder decoder) {
    Unmap();
    board::BoardSettings settings;
    settings.clock = board::ClockMode::Manual;
    settings.decoder = decoder;
    board_ = std::make_unique<board::Kr4Board>(0, settings);
    window1_ = static_cast<uint8_t*>(
        kernel::mapRegisterWindow(*board_, kr4reg::kWindowLength, kr4reg::kWindowLength, false));
    ASSERT_NE(window1_, nullptr);
    bus_.SetRegister(Word(kGpioOffset));
  }

  volatile ULONG* Word(uint32_t offset) {
    return reinterpret_cast<volatile ULONG*>(window1_ + offset);
  }
  board::Kr4Board& board() { return *board_; }
  I2cBus& bus() { return bus_; }
  uint8_t* window1() { return window1_; }

 private:
  void Unmap() {
    bus_.SetRegister(nullptr);
    if (window1_) kernel::unmapRegisterWindow(window1_);
    window1_ = nullptr;
    board_.reset();
  }

  PreciseTimer timer_;
  I2cBus bus_{timer_};
  std::unique_ptr<board::Kr4Board> board_;
  uint8_t* window1_ = nullptr;
};

}  // namespace kr4test
