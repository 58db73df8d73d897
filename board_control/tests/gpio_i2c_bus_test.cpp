// The I2C bus driven on a simulated board's GPIO register, judged by the
// board's bus decoder and chip models.
#include <gtest/gtest.h>

#include "board_control/gpio_i2c_bus.h"
#include "board_control/tests/board_fixture.h"
#include "com/hresult.h"

namespace {

using board::I2cEvent;
using kr4test::BoardFixture;

I2cEvent Start() { return {I2cEvent::Start}; }
I2cEvent Stop() { return {I2cEvent::Stop}; }
I2cEvent Byte(uint8_t v, bool acked = true) { return {I2cEvent::Write, v, acked}; }
I2cEvent Read(uint8_t v, bool hostAcked) { return {I2cEvent::Read, v, hostAcked}; }

class I2cBusTest : public BoardFixture {};

TEST_F(I2cBusTest, WriteBlockThenReadBackThroughTheDecoder) {
  const BYTE data[] = {0x11, 0x22, 0x33};
  EXPECT_EQ(bus().I2CWriteBlock(0x14A, 0x10A, data, 3), S_OK);  // only the low 8 bits are sent
  EXPECT_EQ(board().decoder().reg(0x0B), 0x22);
  BYTE block[2] = {};
  EXPECT_EQ(bus().I2CReadBlock(0x4A, 0x0B, block, 2), S_OK);
  EXPECT_EQ(block[0], 0x22);
  EXPECT_EQ(block[1], 0x33);
  BYTE one = 0;
  EXPECT_EQ(bus().I2CRead(0x4A, 0x0A, &one), S_OK);
  EXPECT_EQ(one, 0x11);
  EXPECT_EQ(board().i2cLog(),
            (std::vector<I2cEvent>{
                Start(),           Byte(0x4A), Byte(0x0A),       Byte(0x11),        Byte(0x22),
                Byte(0x33),        Stop(),     Start(),          Byte(0x4A),        Byte(0x0B),
                Start(),           Byte(0x4B), Read(0x22, true), Read(0x33, false), Stop(),
                Start(),           Byte(0x4A), Byte(0x0A),       Start(),           Byte(0x4B),
                Read(0x11, false), Stop()}));
}

TEST_F(I2cBusTest, WriteOfOneRegister) {
  EXPECT_EQ(bus().I2CWrite(0x88, 0x2D, 0xB0), S_OK);
  EXPECT_EQ(board().encoder().reg(0x2D), 0xB0);
  EXPECT_EQ(board().i2cLog(),
            (std::vector<I2cEvent>{Start(), Byte(0x88), Byte(0x2D), Byte(0xB0), Stop()}));
}

TEST_F(I2cBusTest, ReadBlockOfNoBytesLeavesTheBusUsable) {
  // A chip addressed for reading drives the data line until it has sent a
  // byte, so a read of nothing must not address it: the bus would hang and the
  // next write be lost.
  EXPECT_EQ(bus().I2CReadBlock(0x4A, 0x00, nullptr, 0), S_OK);
  EXPECT_TRUE(board().i2cLog().empty());
  EXPECT_EQ(bus().I2CWrite(0x4A, 0x0A, 0x42), S_OK);
  EXPECT_EQ(board().decoder().reg(0x0A), 0x42);
}

TEST_F(I2cBusTest, MissingChipFailsAfterItsAddressAndAStop) {
  // The board carries an SAA7113, so nothing answers at 0x48.
  BYTE value = 0x5A;
  const BYTE data[] = {1, 2};
  EXPECT_EQ(bus().I2CRead(0x48, 0x00, &value), E_FAIL);
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(bus().I2CWriteBlock(0x48, 0x00, data, 2), E_FAIL);
  EXPECT_EQ(bus().I2CWrite(0x48, 0x00, 1), E_FAIL);
  const std::vector<I2cEvent> refused{Start(), Byte(0x48, false), Stop()};
  std::vector<I2cEvent> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), refused.begin(), refused.end());
  EXPECT_EQ(board().i2cLog(), expected);
}

TEST_F(I2cBusTest, BlocksTheCallerDidNotGiveAreRefusedBeforeTheBusMoves) {
  BYTE byte = 0;
  EXPECT_EQ(bus().I2CRead(0x4A, 0, nullptr), E_POINTER);
  EXPECT_EQ(bus().I2CReadBlock(0x4A, 0, nullptr, 4), E_POINTER);
  EXPECT_EQ(bus().I2CWriteBlock(0x4A, 0, nullptr, 4), E_POINTER);
  EXPECT_EQ(bus().I2CReadBlock(0x4A, 0, &byte, -1), E_INVALIDARG);
  EXPECT_EQ(bus().I2CWriteBlock(0x4A, 0, &byte, -1), E_INVALIDARG);
  EXPECT_TRUE(board().i2cLog().empty());
}

TEST_F(I2cBusTest, ParkedLinesTouchNoBoard) {
  bus().SetRegister(nullptr);
  BYTE value = 7;
  EXPECT_EQ(bus().I2CRead(0x4A, 0, &value), E_FAIL);  // the parked word echoes a released data line
  EXPECT_TRUE(board().i2cLog().empty());
}

}  // namespace
