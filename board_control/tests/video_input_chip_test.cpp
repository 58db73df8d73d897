// The video decoder chips programmed over the simulated board's bus: the
// register block and the writes that follow it, the settings reports, the
// controls, and the configuration round trip.
#include <gtest/gtest.h>

#include "board_control/chips/video_input_chip.h"
#include "board_control/tests/chip_fixture.h"
#include "com/ptr.h"
#include "framework/scoped_bstr.h"

namespace {

using board::I2cEvent;
using kr4test::Transfer;
using kr4test::Transfers;

using VideoInputChipTest = kr4test::ChipFixture;

TEST_F(VideoInputChipTest, Saa7113InitializeWritesItsBlockThenItsSettingsInOrder) {
  auto* chip = Make<CVideoInputChip_SAA7113>();
  // The image is copied before Initialize runs, so the expected block is the table as it stood
  // before any setting was applied.
  const std::vector<uint8_t> table = chip->Image();
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  const std::vector<Transfer> transfers = Transfers(board().i2cLog());
  ASSERT_GE(transfers.size(), 1u);
  // The first byte is the register the block starts at, 0x00, and the image follows it: 1 + 100
  // bytes give the 101 checked below.
  std::vector<uint8_t> block{0x00};
  block.insert(block.end(), table.begin(), table.end());
  ASSERT_EQ(block.size(), 101u);
  EXPECT_EQ(transfers[0], (Transfer{0x4A, block}));
  const std::vector<Transfer> writes(transfers.begin() + 1, transfers.end());
  // Composite1, then the complement of 0x0C and Saturation again; PAL; the
  // controls; VCR off; then the apply steps.
  EXPECT_EQ(writes, (std::vector<Transfer>{{0x4A, {0x02, 0x80}},
                                           {0x4A, {0x09, 0x18}},
                                           {0x4A, {0x0C, 0xC2}},
                                           {0x4A, {0x0C, 0x40}},
                                           {0x4A, {0x08, 0x00}},
                                           {0x4A, {0x0E, 0x01}},
                                           {0x4A, {0x10, 0x08}},
                                           {0x4A, {0x0B, 0x40}},
                                           {0x4A, {0x0A, 0x80}},
                                           {0x4A, {0x0C, 0x40}},
                                           {0x4A, {0x0D, 0x00}},
                                           {0x4A, {0x08, 0x00}},
                                           {0x4A, {0x02, 0xC0}},
                                           {0x4A, {0x09, 0x18}},
                                           {0x4A, {0x09, 0x38}}}));
  // Register 0x09 is written three times, as 0x18, 0x18 and 0x38, so the model must hold the last
  // value.
  EXPECT_EQ(board().decoder().reg(0x09), 0x38);
  // Settings reports from put_Input, put_Standard and put_Resolution.
  ASSERT_EQ(owner_->reports[kSettingsVideoInput].size(), 3u);
  // Only the last report is compared, because it is the one taken after all three settings are in.
  // The earlier two are merely counted.
  EXPECT_EQ(
      owner_->reports[kSettingsVideoInput].back(),
      (std::vector<LONG>{256, 0, 0, 720, 576, 0, 128, 128, 128, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The capture window words for PAL and the input select bit.
  EXPECT_EQ(board().read(0x12060), 0x120u);
  EXPECT_EQ(board().read(0x12064), 0x12u);
  // Only bit 0x800 is tested, so the other bits of this word may change without failing the test.
  EXPECT_NE(board().read(0x12000) & 0x800, 0u);
}

// One row calls a setter with a value and names the decoder register to read afterwards, with the
// byte it must hold.
struct ControlCase {
  const char* name;
  HRESULT (STDMETHODCALLTYPE IVideoInput::*setter)(LONG);
  LONG value;
  uint8_t reg, expected;
};

TEST_F(VideoInputChipTest, ControlsWriteTheirRegisters) {
  // The rows share one chip and run in order, so state carries over. The VCR row expects 0x58,
  // which is 0x18 for VCR sync on top of the 0x40 left by the NTSC row; moving it above that row
  // would change its result. Hue is stored as a signed offset from 128: 0 gives -128, or 0x80, and
  // 255 gives 127, or 0x7F. Input 513 gives 0xC0 | 9 = 0xC9.
  const ControlCase cases[] = {
      {"hue 0", &IVideoInput::put_Hue, 0, 0x0D, 0x80},
      {"hue 255", &IVideoInput::put_Hue, 255, 0x0D, 0x7F},
      {"contrast halves", &IVideoInput::put_Contrast, 200, 0x0B, 100},
      {"brightness above range is held to 255", &IVideoInput::put_Brightness, 300, 0x0A, 0xFF},
      {"S-Video2 mode field 9 under the preprocessing bits", &IVideoInput::put_Input, 513, 0x02,
       0xC9},
      {"NTSC sets 60 Hz", &IVideoInput::put_Standard, 256, 0x08, 0x40},
      {"VCR sync", &IVideoInput::put_VcrModeOn, 1, 0x08, 0x58},
  };
  auto* chip = Make<CVideoInputChip_SAA7113>();
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    board().clearI2cLog();
    EXPECT_EQ((static_cast<IVideoInput*>(chip)->*c.setter)(c.value), S_OK);
    EXPECT_EQ(board().decoder().reg(c.reg), c.expected);
  }
  // The standard is still NTSC from the table above, which is why 480 lines are expected. Both
  // sizes are folded into one number: 480 * 1000 + 480.
  LONG width = 0, height = 0;
  chip->put_Resolution(1);
  chip->get_HSize(&width);
  chip->get_VSize(&height);
  EXPECT_EQ(width * 1000 + height, 480480);  // 2/3 D1 on NTSC
}

TEST_F(VideoInputChipTest, Saa7111OnAnSaa7113BoardFailsAtItsAddressAndStops) {
  auto* chip = Make<CVideoInputChip_SAA7111>();
  // Initialize reports S_OK even though no device answers, so the failure shows only in the bus
  // log.
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  const std::vector<I2cEvent> log = board().i2cLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(
      std::vector<I2cEvent>(log.begin(), log.begin() + 3),
      (std::vector<I2cEvent>{{I2cEvent::Start}, {I2cEvent::Write, 0x48, false}, {I2cEvent::Stop}}));
  // The whole log is searched, not just its start: no later attempt may be acknowledged either.
  for (const I2cEvent& e : log) EXPECT_FALSE(e.kind == I2cEvent::Write && e.acked);
}

TEST_F(VideoInputChipTest, SettersBeforeTheBusDoNothing) {
  // The chip is created directly and gets neither an owner nor an Initialize call here. The holder
  // keeps the only reference the test owns, so the plain chip pointer must not outlive it.
  Kr4ComPtr<IBaseComponent> holder;
  Kr4CreateComObject<CVideoInputChip_SAA7111>(nullptr, IID_IBaseComponent,
                                              reinterpret_cast<void**>(&holder));
  auto* chip = static_cast<CVideoInputChip_SAA7111*>(holder.Get());
  EXPECT_EQ(chip->put_Brightness(10), S_OK);
  // The setter succeeds but does not store 10: the value stays at 128.
  EXPECT_EQ(LONG(chip->Brightness), 128);
  // The pointer starts out non-null, aimed at itself, so the null check below proves that the
  // failing call cleared it.
  void* found = &found;
  CScopedBstr name(u"x");
  EXPECT_EQ(chip->QueryComponentInterfaceByName(name, IID_IUnknown, &found), E_FAIL);
  EXPECT_EQ(found, nullptr);
}

}  // namespace
