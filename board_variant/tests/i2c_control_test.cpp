// II2CControl of the variant device control against the board's chip models.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "board_variant/tests/variant_fixture.h"
#include "win32/debug.h"

namespace {

// The address at which the board's decoder model answers; kAbsent is one that must give no
// acknowledgement, which every MissingAck row relies on.
constexpr LONG kDecoder = 0x4A;
constexpr LONG kAbsent = 0x50;

class I2cControlTest : public kr4t9test::VariantTest {
 protected:
  // ASSERT_EQ returns from Open only, so after a failed Initialize the calling test still runs on
  // with the failure recorded.
  void Open() {
    RegisterLibrary();
    StartBoard();
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  }
  II2CControl* Bus() { return static_cast<II2CControl*>(control_); }
};

TEST_F(I2cControlTest, WritesAndReadsTheDecodersRegisters) {
  Open();
  ASSERT_EQ(Bus()->I2CWrite(kDecoder, 0x0A, 0x5C), S_OK);
  EXPECT_EQ(Board().decoder().reg(0x0A), 0x5C);
  BYTE value = 0;
  ASSERT_EQ(Bus()->I2CRead(kDecoder, 0x0A, &value), S_OK);
  EXPECT_EQ(value, 0x5C);

  // The block goes to consecutive registers from 0x0B: 0x11 to 0x0B, 0x22 to 0x0C and 0x33 to
  // 0x0D, so checking 0x0D proves that the register number advanced twice.
  BYTE block[3] = {0x11, 0x22, 0x33};
  ASSERT_EQ(Bus()->I2CWriteBlock(kDecoder, 0x0B, block, 3), S_OK);
  EXPECT_EQ(Board().decoder().reg(0x0D), 0x33);
  BYTE back[3] = {};
  ASSERT_EQ(Bus()->I2CReadBlock(kDecoder, 0x0B, back, 3), S_OK);
  EXPECT_EQ(back[0], 0x11);
  EXPECT_EQ(back[1], 0x22);
  EXPECT_EQ(back[2], 0x33);
}

struct MissingAck {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  HRESULT (*call)(II2CControl*);
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const MissingAck& c) { return out << c.name; }

class I2cMissingAckTest : public I2cControlTest,
                          public ::testing::WithParamInterface<MissingAck> {};

TEST_P(I2cMissingAckTest, StopsSaysWhereAndFails) {
  Open();
  // Drops the events that Initialize caused, so the log read below belongs to this one transfer.
  // Its last event must be a Stop, meaning that the bus is released even when the transfer fails.
  Board().clearI2cLog();
  Kr4DebugCapture debug;
  EXPECT_EQ(GetParam().call(Bus()), E_FAIL);
  EXPECT_NE(debug.Text().find(GetParam().message), std::string::npos) << debug.Text();
  const std::vector<board::I2cEvent> log = Board().i2cLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().kind, board::I2cEvent::Stop);
}

// At namespace scope because captureless lambdas cannot reach a local; it serves as the source of
// WriteBlock and the destination of ReadBlock.
BYTE gBlock[2] = {1, 2};

const MissingAck kMissingAcks[] = {
    {"Write", [](II2CControl* b) { return b->I2CWrite(kAbsent, 0x03, 1); },
     "I2CWrite() failed at 50-03"},
    {"Read",
     [](II2CControl* b) {
       BYTE v = 0;
       return b->I2CRead(kAbsent, 0x04, &v);
     },
     "I2CRead() failed at 50-04"},
    {"ReadBlock", [](II2CControl* b) { return b->I2CReadBlock(kAbsent, 0x05, gBlock, 2); },
     "I2CReadBlock() failed at 50-05"},
    {"WriteBlock", [](II2CControl* b) { return b->I2CWriteBlock(kAbsent, 0x06, gBlock, 2); },
     "I2CWriteBlock() failed at 50-06"},
};

INSTANTIATE_TEST_SUITE_P(Transfers, I2cMissingAckTest, ::testing::ValuesIn(kMissingAcks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
