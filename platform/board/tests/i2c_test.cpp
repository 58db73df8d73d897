// The I2C bus decoded from the GPIO register, driven exactly as the device
// control's line primitives drive it.
#include <gtest/gtest.h>

#include "board/internal/kr4_board.h"
#include "board/kr4_registers.h"
#include "board/tests/gpio_master.h"

namespace {

using board::I2cEvent;
using boardtest::GpioMaster;

// No test here steps the board's frames, so the bus has to answer register writes without the
// clock moving.
board::BoardSettings manual(board::Decoder decoder) {
  board::BoardSettings s;
  s.clock = board::ClockMode::Manual;
  s.decoder = decoder;
  return s;
}

TEST(I2cBus, ScriptedWriteAndReadOfTheSaa7113ReadBackWhatWasWritten) {
  board::Kr4Board b(0, manual(board::Decoder::Saa7113));
  GpioMaster bus(b);
  // The sub-address advances by one a byte: 0x80 goes to 0x0A, 0x47 to 0x0B and 0x40 to 0x0C.
  ASSERT_TRUE(bus.write(0x4A, 0x0A, {0x80, 0x47, 0x40}));
  std::vector<uint8_t> back(3);
  ASSERT_TRUE(bus.read(0x4A, 0x0A, back));
  EXPECT_EQ(back, (std::vector<uint8_t>{0x80, 0x47, 0x40}));
  EXPECT_EQ(b.decoder().reg(0x0B), 0x47);

  // The log holds one event a byte although the master repeats line levels, so a repeated level
  // must add nothing. The second start has no stop before it, 0x4B is the read form of 0x4A, and
  // the last read is marked false because the master refuses it to end the transfer.
  const std::vector<I2cEvent> expected = {{I2cEvent::Start},
                                          {I2cEvent::Write, 0x4A, true},
                                          {I2cEvent::Write, 0x0A, true},
                                          {I2cEvent::Write, 0x80, true},
                                          {I2cEvent::Write, 0x47, true},
                                          {I2cEvent::Write, 0x40, true},
                                          {I2cEvent::Stop},
                                          {I2cEvent::Start},
                                          {I2cEvent::Write, 0x4A, true},
                                          {I2cEvent::Write, 0x0A, true},
                                          {I2cEvent::Start},
                                          {I2cEvent::Write, 0x4B, true},
                                          {I2cEvent::Read, 0x80, true},
                                          {I2cEvent::Read, 0x47, true},
                                          {I2cEvent::Read, 0x40, false},
                                          {I2cEvent::Stop}};
  EXPECT_EQ(b.i2cLog(), expected);
}

TEST(I2cBus, ProbeOf0x4AOnAnSaa7111BoardIsNotAcknowledged) {
  board::Kr4Board b(0, manual(board::Decoder::Saa7111));
  GpioMaster bus(b);
  // 0x5A is a marker: a refused probe must leave it in place, since no byte is read.
  std::vector<uint8_t> value(1, 0x5A);
  EXPECT_FALSE(bus.read(0x4A, 0, value));
  EXPECT_EQ(value[0], 0x5A);
  // The transfer ends at the refused address, so the sub-address never appears in the log.
  EXPECT_EQ(b.i2cLog(), (std::vector<I2cEvent>{
                            {I2cEvent::Start}, {I2cEvent::Write, 0x4A, false}, {I2cEvent::Stop}}));
  EXPECT_TRUE(bus.read(0x48, 0, value));  // the SAA7111 answers at its own address
}

TEST(I2cBus, EncoderAnswersBesideTheDecoderAndTheLineIsWiredAnd) {
  board::Kr4Board b(0, manual(board::Decoder::Saa7113));
  GpioMaster bus(b);
  ASSERT_TRUE(bus.write(0x88, 0x26, {0x12}));
  EXPECT_EQ(b.encoder().reg(0x26), 0x12);
  // Both lines are high after the write's stop, so pulling SDA low here forms a start, and
  // releasing it below forms the stop that leaves the bus idle.
  bus.set(0, 1);
  EXPECT_FALSE(bus.sda());  // the host pulls low
  bus.set(1, 1);
  EXPECT_TRUE(bus.sda());
}

TEST(I2cBus, DecoderStandardBitSelectsSixtyHertz) {
  board::Kr4Board b(0, manual(board::Decoder::Saa7113));
  GpioMaster bus(b);
  EXPECT_FALSE(b.sixtyHz());
  // Bit 0x40 of decoder register 0x08 switches the standard, which is 50 Hz on a new board until
  // the bus write arrives.
  ASSERT_TRUE(bus.write(0x4A, 0x08, {0x40}));
  EXPECT_TRUE(b.sixtyHz());
}

board::BoardSettings variant() {
  board::BoardSettings s = manual(board::Decoder::Saa7113);
  s.model = board::Model::Kr4t9;
  return s;
}

// The same codec transfer goes to both boards: the first has nothing at 0x34 to acknowledge it,
// while the variant answers at all three addresses.
TEST(I2cBus, VariantCarriesDecoderEncoderAndCodecTheKr4NoCodec) {
  board::Kr4Board kr4(0, manual(board::Decoder::Saa7113)), kr4t9(0, variant());
  EXPECT_EQ(kr4.codec(), nullptr);
  ASSERT_NE(kr4t9.codec(), nullptr);
  GpioMaster kr4Bus(kr4), variantBus(kr4t9);
  EXPECT_FALSE(kr4Bus.write(0x34, 0x08, {0x12}));
  // For the codec, sub-address 0x08 means register 4 with data bit 8 clear, while the other two
  // chips take it as register 8.
  for (uint8_t address : {0x4A, 0x88, 0x34})
    EXPECT_TRUE(variantBus.write(address, 0x08, {0x12})) << int(address);
  EXPECT_EQ(kr4t9.decoder().reg(0x08), 0x12);
  EXPECT_EQ(kr4t9.encoder().reg(0x08), 0x12);
}

// Sub-address byte: register x 2 + data bit 8; then data bits 7-0.
TEST(Aic23, ScriptedWritesLeaveNineBitRegistersAndTheLogAsSent) {
  board::Kr4Board b(0, variant());
  // The codec is a live reference into the board, so the checks below see each bus write without
  // fetching it again. Only the variant has one to dereference.
  const board::Aic23& codec = *b.codec();
  EXPECT_EQ(codec.word(0), 0x097) << "power-on values of the published map";
  EXPECT_EQ(codec.word(4), 0x01A);
  GpioMaster bus(b);
  // Sub-address 1 is register 0 with data bit 8 set, so 23 (0x17) becomes 0x117.
  ASSERT_TRUE(bus.write(0x34, 1, {23}));    // left line input, both channels: 0x117
  ASSERT_TRUE(bus.write(0x34, 2, {15}));    // right line input alone
  // 14 is 7 x 2 with data bit 8 clear, hence register 7.
  ASSERT_TRUE(bus.write(0x34, 14, {70}));   // digital interface format
  ASSERT_TRUE(bus.write(0x34, 8, {0x15}));  // analogue path: microphone
  EXPECT_EQ(codec.word(0), 0x117);
  EXPECT_EQ(codec.word(1), 15);
  EXPECT_EQ(codec.word(7), 70);
  EXPECT_EQ(codec.word(4), 0x15);
  // The first byte is stored before the second is refused, so the transfer fails and register 0
  // still becomes 5. Sub-address 0 also clears the bit 8 set earlier.
  EXPECT_FALSE(bus.write(0x34, 0, {5, 6})) << "one register per transfer";
  EXPECT_EQ(codec.word(0), 5);
  std::vector<uint8_t> value(1);
  // The write address and sub-address are acknowledged; the refusal comes at 0x35, after the
  // repeated start.
  EXPECT_FALSE(bus.read(0x34, 0, value)) << "write only";

  std::vector<I2cEvent> expected;
  // Only the first element names its type, and the others take std::pair<int, int> from it. Each
  // of the four writes adds five events.
  for (auto [sub, data] : {std::pair{1, 23}, {2, 15}, {14, 70}, {8, 0x15}}) {
    expected.insert(expected.end(), {{I2cEvent::Start},
                                     {I2cEvent::Write, 0x34, true},
                                     {I2cEvent::Write, uint8_t(sub), true},
                                     {I2cEvent::Write, uint8_t(data), true},
                                     {I2cEvent::Stop}});
  }
  expected.insert(expected.end(), {{I2cEvent::Start},
                                   {I2cEvent::Write, 0x34, true},
                                   {I2cEvent::Write, 0, true},
                                   {I2cEvent::Write, 5, true},
                                   {I2cEvent::Write, 6, false},
                                   {I2cEvent::Stop},
                                   {I2cEvent::Start},
                                   {I2cEvent::Write, 0x34, true},
                                   {I2cEvent::Write, 0, true},
                                   {I2cEvent::Start},
                                   {I2cEvent::Write, 0x35, false},
                                   {I2cEvent::Stop}});
  EXPECT_EQ(b.i2cLog(), expected);

  // 30 is 15 x 2, so this writes 0 to register 15. It follows the log comparison because it would
  // add events of its own.
  ASSERT_TRUE(bus.write(0x34, 30, {0}));
  EXPECT_EQ(codec.word(0), 0x097) << "register 15 resets";
  EXPECT_EQ(codec.word(7), 0x001);
}

}  // namespace
