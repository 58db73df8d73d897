// The host's side of the board's I2C bus, driven through the GPIO register
// exactly as the device control's line primitives drive it.
#pragma once

#include <cstdint>
#include <vector>

#include "board/internal/kr4_board.h"
#include "board/kr4_registers.h"

namespace boardtest {

// Bit 7 of the GPIO register is SDA and bit 0 is SCL, so set(1, 0) writes 0x80 and set(1, 1)
// writes 0x81. The board is held by reference and must outlive this object.
class GpioMaster {
 public:
  explicit GpioMaster(board::Kr4Board& b) : board_(b) {}
  void set(int sda, int scl) { board_.write(kr4reg::kGpio, (sda ? 0x80 : 0) | (scl ? 1 : 0)); }
  bool sda() { return board_.read(kr4reg::kGpio) & 0x80; }
  void start() {
    set(1, 1);
    set(1, 1);
    set(0, 1);
    set(0, 0);
  }
  void stop() {
    set(0, 0);
    set(0, 1);
    set(1, 1);
    set(1, 1);
  }
  void writeByte(uint8_t v) {
    for (int i = 7; i >= 0; --i) {
      int b = (v >> i) & 1;
      set(b, 0);
      set(b, 1);
      set(b, 1);
      set(b, 0);
    }
  }
  // SDA is released first so that the addressed chip can pull it low, and it is sampled while SCL
  // is high.
  bool getAck() {
    set(1, 0);
    set(1, 1);
    bool acked = !sda();
    set(1, 1);
    set(1, 0);
    return acked;
  }
  uint8_t readByte() {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      set(1, 0);
      set(1, 1);
      v = uint8_t(v << 1 | sda());
      set(1, 1);
      set(1, 0);
    }
    return v;
  }
  void sendAck() {
    set(1, 0);
    set(0, 0);
    set(0, 1);
    set(0, 1);
    set(0, 0);
    set(1, 0);
  }
  void sendNack() {
    set(1, 0);
    set(1, 0);
    set(1, 1);
    set(1, 1);
    set(1, 0);
    set(1, 0);
  }

  // The address is the 8-bit write form, such as 0x4A. A refused byte ends the transfer with a
  // stop, but bytes acknowledged before it have already reached the chip.
  bool write(uint8_t address, uint8_t sub, const std::vector<uint8_t>& data) {
    start();
    writeByte(address);
    if (!getAck()) return stop(), false;
    writeByte(sub);
    if (!getAck()) return stop(), false;
    for (uint8_t v : data) {
      writeByte(v);
      if (!getAck()) return stop(), false;
    }
    stop();
    return true;
  }
  // The size of out sets how many bytes are read, and a refusal leaves out untouched.
  bool read(uint8_t address, uint8_t sub, std::vector<uint8_t>& out) {
    start();
    writeByte(address);
    if (!getAck()) return stop(), false;
    writeByte(sub);
    if (!getAck()) return stop(), false;
    // A second start without a stop turns the transfer round and keeps the sub-address just sent.
    start();
    writeByte(address + 1);
    if (!getAck()) return stop(), false;
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = readByte();
      // The last byte is refused so that the chip lets go of SDA and the stop can be made.
      if (i + 1 < out.size()) sendAck();
      else sendNack();
    }
    stop();
    return true;
  }

 private:
  board::Kr4Board& board_;
};

}  // namespace boardtest
