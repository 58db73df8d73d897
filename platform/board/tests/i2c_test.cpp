// The I2C bus decoded from the GPIO register, driven exactly as the device
// control's line primitives drive it.
#include <gtest/gtest.h>

#include "board/kr4_board.h"
#include "board/kr4_registers.h"

namespace {

using board::I2cEvent;

class GpioMaster {
 public:
  explicit GpioMaster(board::Kr4Board &b) : board_(b) {}
  void set(int sda, int scl) { board_.write(kr4reg::kGpio, (sda ? 0x80 : 0) | (scl ? 1 : 0)); }
  bool sda() { return board_.read(kr4reg::kGpio) & 0x80; }
  void start() { set(1, 1); set(1, 1); set(0, 1); set(0, 0); }
  void stop() { set(0, 0); set(0, 1); set(1, 1); set(1, 1); }
  void writeByte(uint8_t v) {
    for (int i = 7; i >= 0; --i) {
      int b = (v >> i) & 1;
      set(b, 0); set(b, 1); set(b, 1); set(b, 0);
    }
  }
  bool getAck() {
    set(1, 0); set(1, 1);
    bool acked = !sda();
    set(1, 1); set(1, 0);
    return acked;
  }
  uint8_t readByte() {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) {
      set(1, 0); set(1, 1);
      v = uint8_t(v << 1 | sda());
      set(1, 1); set(1, 0);
    }
    return v;
  }
  void sendAck() { set(1, 0); set(0, 0); set(0, 1); set(0, 1); set(0, 0); set(1, 0); }
  void sendNack() { set(1, 0); set(1, 0); set(1, 1); set(1, 1); set(1, 0); set(1, 0); }

  bool write(uint8_t address, uint8_t sub, const std::vector<uint8_t> &data) {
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
  bool read(uint8_t address, uint8_t sub, std::vector<uint8_t> &out) {
    start();
    writeByte(address);
    if (!getAck()) return stop(), false;
    writeByte(sub);
    if (!getAck()) return stop(), false;
    start();
    writeByte(address + 1);
    if (!getAck()) return stop(), false;
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = readByte();
      if (i + 1 < out.size()) sendAck(); else sendNack();
    }
    stop();
    return true;
  }

 private:
  board::Kr4Board &board_;
};

board::BoardSettings manual(board::Decoder decoder) {
  board::BoardSettings s;
  s.clock = board::ClockMode::Manual;
  s.decoder = decoder;
  return s;
}

TEST(I2cBus, ScriptedWriteAndReadOfTheSaa7113ReadBackWhatWasWritten) {
  board::Kr4Board b(0, manual(board::Decoder::Saa7113));
  GpioMaster bus(b);
  ASSERT_TRUE(bus.write(0x4A, 0x0A, {0x80, 0x47, 0x40}));
  std::vector<uint8_t> back(3);
  ASSERT_TRUE(bus.read(0x4A, 0x0A, back));
  EXPECT_EQ(back, (std::vector<uint8_t>{0x80, 0x47, 0x40}));
  EXPECT_EQ(b.decoder().reg(0x0B), 0x47);

  const std::vector<I2cEvent> expected = {
      {I2cEvent::Start},          {I2cEvent::Write, 0x4A, true}, {I2cEvent::Write, 0x0A, true},
      {I2cEvent::Write, 0x80, true}, {I2cEvent::Write, 0x47, true}, {I2cEvent::Write, 0x40, true},
      {I2cEvent::Stop},           {I2cEvent::Start},             {I2cEvent::Write, 0x4A, true},
      {I2cEvent::Write, 0x0A, true}, {I2cEvent::Start},          {I2cEvent::Write, 0x4B, true},
      {I2cEvent::Read, 0x80, true},  {I2cEvent::Read, 0x47, true}, {I2cEvent::Read, 0x40, false},
      {I2cEvent::Stop}};
  EXPECT_EQ(b.i2cLog(), expected);
}

TEST(I2cBus, ProbeOf0x4AOnAnSaa7111BoardIsNotAcknowledged) {
  board::Kr4Board b(0, manual(board::Decoder::Saa7111));
  GpioMaster bus(b);
  std::vector<uint8_t> value(1, 0x5A);
  EXPECT_FALSE(bus.read(0x4A, 0, value));
  EXPECT_EQ(value[0], 0x5A);
  EXPECT_EQ(b.i2cLog(), (std::vector<I2cEvent>{
                            {I2cEvent::Start}, {I2cEvent::Write, 0x4A, false}, {I2cEvent::Stop}}));
  EXPECT_TRUE(bus.read(0x48, 0, value));  // the SAA7111 answers at its own address
}

TEST(I2cBus, EncoderAnswersBesideTheDecoderAndTheLineIsWiredAnd) {
  board::Kr4Board b(0, manual(board::Decoder::Saa7113));
  GpioMaster bus(b);
  ASSERT_TRUE(bus.write(0x88, 0x26, {0x12}));
  EXPECT_EQ(b.encoder().reg(0x26), 0x12);
  bus.set(0, 1);
  EXPECT_FALSE(bus.sda());  // the host pulls low
  bus.set(1, 1);
  EXPECT_TRUE(bus.sda());
}

TEST(I2cBus, DecoderStandardBitSelectsSixtyHertz) {
  board::Kr4Board b(0, manual(board::Decoder::Saa7113));
  GpioMaster bus(b);
  EXPECT_FALSE(b.sixtyHz());
  ASSERT_TRUE(bus.write(0x4A, 0x08, {0x40}));
  EXPECT_TRUE(b.sixtyHz());
}

}  // namespace
