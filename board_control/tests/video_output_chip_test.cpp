// The video encoder chip programmed over the simulated board's bus: its two
// blocks and the standard registers at Initialize, the output and standard
// setters, the correction switch, and the video input chip driving it.
#include <gtest/gtest.h>

#include "board_control/chips/video_input_chip.h"
#include "board_control/chips/video_output_chip.h"
#include "board_control/tests/chip_fixture.h"
#include "com/ptr.h"

namespace {

using kr4test::Transfer;
using kr4test::Transfers;
using VideoOutputChipTest = kr4test::ChipFixture;

// The bus address that the expected encoder transfers carry.
constexpr uint8_t kEncoder = 0x88;

// Turns each register and value pair into a transfer of its own with two data bytes. Comparing
// against the result therefore fixes the order of the writes and also that registers are not
// merged into a block.
std::vector<Transfer> Writes(std::initializer_list<std::pair<uint8_t, uint8_t>> registers) {
  std::vector<Transfer> writes;
  for (auto [reg, value] : registers) writes.push_back({kEncoder, {reg, value}});
  return writes;
}

// The ten writes expected for the PAL standard, in bus order. The list is compared element by
// element, so reordering the chip's writes breaks the tests that use it.
const std::vector<Transfer> kPal = Writes({{0x28, 0x21},
                                           {0x5A, 0x0F},
                                           {0x61, 0x16},
                                           {0x62, 0xAD},
                                           {0x63, 0xCB},
                                           {0x64, 0x8A},
                                           {0x65, 0x09},
                                           {0x66, 0x2A},
                                           {0x7B, 0x37},
                                           {0x7C, 0x40}});

TEST_F(VideoOutputChipTest, InitializeWritesZerosTheTableThenOutputAndStandard) {
  auto* chip = Make<CVideoOutputChip_SAA7129H>();
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  const std::vector<Transfer> transfers = Transfers(board().i2cLog());
  // Two blocks, two output writes and ten standard writes make 14.
  ASSERT_EQ(transfers.size(), 14u);
  // One of the 38 zeros is the start register 0x00. The other 37 fill registers 0x00 to 0x24.
  std::vector<uint8_t> zeros(38, 0);
  EXPECT_EQ(transfers[0], (Transfer{kEncoder, zeros}));
  const std::vector<uint8_t>& block = transfers[1].bytes;
  // The start register 0x26 and one byte for each register up to 0x7F: 1 + 90 = 91. Register r is
  // therefore found at index 1 + r - 0x26, for example 0x28 at index 3.
  ASSERT_EQ(block.size(), 91u);
  EXPECT_EQ(block[0], 0x26);
  // Spot checks across the table: 0x28, 0x2D, 0x42, 0x5B, 0x7C.
  EXPECT_EQ(block[1 + 0x28 - 0x26], 0x21);
  // The table holds 0x3F here, and the output write that follows the block replaces it with 0xB0.
  EXPECT_EQ(block[1 + 0x2D - 0x26], 0x3F);
  EXPECT_EQ(block[1 + 0x42 - 0x26], 0x80);
  EXPECT_EQ(block[1 + 0x5B - 0x26], 0x76);
  EXPECT_EQ(block[1 + 0x7C - 0x26], 0x40);
  // Composite output with the correction on. Without the correction, register 0x3A would get 0x02
  // instead of 0x12, as the setter cases show.
  std::vector<Transfer> expected = Writes({{0x2D, 0xB0}, {0x3A, 0x12}});
  expected.insert(expected.end(), kPal.begin(), kPal.end());
  EXPECT_EQ(std::vector<Transfer>(transfers.begin() + 2, transfers.end()), expected);
  // The chip model holds what the image says.
  for (unsigned reg = 0; reg < 0x80; ++reg) {
    if (reg == 0x25) continue;  // written by neither block
    // The image is read after Initialize, so it must follow the single writes too: for 0x2D it has
    // to hold 0xB0, not the 0x3F sent in the block.
    EXPECT_EQ(board().encoder().reg(reg), chip->Image()[reg]) << reg;
  }
}

// One row sets the correction, calls one setter, and lists the exact transfers and the values that
// the getters must then return.
struct OutputCase {
  const char* name;
  LONG correction;
  HRESULT (STDMETHODCALLTYPE IVideoOutputChip::*setter)(LONG);
  LONG value;
  std::vector<Transfer> writes;
  LONG output, standard;  // stored afterwards
};

TEST_F(VideoOutputChipTest, SettersWriteTheirRegisters) {
  // The stored output is reduced to its group: 513 becomes 512 and 258 becomes 256. Group 3 does
  // write 0x2D, yet the stored output stays at 256, and an unknown group writes only 0x3A. SECAM
  // differs from PAL just in 0x61 and 0x63 to 0x66. Standard 768 leaves both the registers and the
  // stored standard alone.
  const OutputCase cases[] = {
      {"S-Video without correction", 0, &IVideoOutputChip::put_Output, 512,
       Writes({{0x2D, 0x3F}, {0x3A, 0x02}}), 512, 0},
      {"S-Video2 of the input is S-Video", 1, &IVideoOutputChip::put_Output, 513,
       Writes({{0x2D, 0x3F}, {0x3A, 0x12}}), 512, 0},
      {"Composite3 of the input is composite", 1, &IVideoOutputChip::put_Output, 258,
       Writes({{0x2D, 0xB0}, {0x3A, 0x12}}), 256, 0},
      {"group 3", 1, &IVideoOutputChip::put_Output, 0x300, Writes({{0x2D, 0x07}, {0x3A, 0x12}}),
       256, 0},
      {"unknown group touches only the correction", 0, &IVideoOutputChip::put_Output, 0x400,
       Writes({{0x3A, 0x02}}), 256, 0},
      {"NTSC", 1, &IVideoOutputChip::put_Standard, 256,
       Writes({{0x28, 0x19},
               {0x5A, 0x88},
               {0x61, 0x15},
               {0x62, 0xBF},
               {0x63, 0x1F},
               {0x64, 0x7C},
               {0x65, 0xF0},
               {0x66, 0x21},
               {0x7B, 0xD3},
               {0x7C, 0x00}}),
       256, 256},
      {"SECAM", 1, &IVideoOutputChip::put_Standard, 512,
       Writes({{0x28, 0x21},
               {0x5A, 0x0F},
               {0x61, 0x18},
               {0x62, 0xAD},
               {0x63, 0xB2},
               {0x64, 0x3B},
               {0x65, 0xA3},
               {0x66, 0x28},
               {0x7B, 0x37},
               {0x7C, 0x40}}),
       256, 512},
      {"standard 768 writes nothing", 1, &IVideoOutputChip::put_Standard, 768, {}, 256, 0},
      {"pass through writes nothing", 1, &IVideoOutputChip::put_PassThroughOn, 0, {}, 256, 0},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a new chip, so stored values do not carry over and each row starts from
    // output 256 and standard 0.
    auto* chip = Make<CVideoOutputChip_SAA7129H>();
    // The correction is set before Initialize, so it is already in force when the setter under
    // test writes 0x3A.
    chip->Correction = c.correction;
    ASSERT_EQ(chip->Initialize(nullptr), S_OK);
    // Drops the transfers of Initialize, leaving only those of the setter to compare. An empty
    // list in a row then means no bus traffic at all.
    board().clearI2cLog();
    EXPECT_EQ((static_cast<IVideoOutputChip*>(chip)->*c.setter)(c.value), S_OK);
    EXPECT_EQ(Transfers(board().i2cLog()), c.writes);
    LONG output = 0, standard = 0;
    chip->get_Output(&output);
    chip->get_Standard(&standard);
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(standard, c.standard);
  }
}

TEST_F(VideoOutputChipTest, CorrectionOffThroughTheParameterRewritesTheOutput) {
  auto* chip = Make<CVideoOutputChip_SAA7129H>();
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  // Choosing S-Video first makes the rewrite tell something: it must repeat the chosen 0x3F, not
  // the 0xB0 of the composite default.
  chip->put_Output(512);
  board().clearI2cLog();
  X_BOOL off(nullptr, u"Correction", 0, 0);
  EXPECT_EQ(chip->put_Parameter(&off), S_OK);
  // Both output registers are written again, although only 0x3A changes, from 0x12 to 0x02.
  EXPECT_EQ(Transfers(board().i2cLog()), Writes({{0x2D, 0x3F}, {0x3A, 0x02}}));
}

TEST_F(VideoOutputChipTest, SettersBeforeTheBusStoreAndInitializeWritesThem) {
  auto* chip = Make<CVideoOutputChip_SAA7129H>();
  // Taking the owner away leaves the chip without a bus, so the setters below can only store their
  // values.
  chipHolder_->put_Owner(nullptr);
  EXPECT_EQ(chip->put_Output(512), S_OK);
  EXPECT_EQ(chip->put_Standard(256), S_OK);
  EXPECT_EQ(chip->put_PassThroughOn(0), S_OK);
  EXPECT_TRUE(board().i2cLog().empty());
  LONG passThrough = 0;
  chip->get_PassThroughOn(&passThrough);
  EXPECT_EQ(passThrough, 1);  // only stored while the bus is held

  // The owner has to be back before Initialize, which then writes the stored S-Video and NTSC
  // settings in place of composite and PAL.
  chipHolder_->put_Owner(ownerHolder_.Get());
  ASSERT_EQ(chip->Initialize(nullptr), S_OK);
  EXPECT_EQ(board().encoder().reg(0x2D), 0x3F);
  EXPECT_EQ(board().encoder().reg(0x28), 0x19);
}

TEST_F(VideoOutputChipTest, TheInputChipKeepsTheOutputInStep) {
  auto* output = Make<CVideoOutputChip_SAA7129H>();
  // A second reference keeps the output chip alive independently of the fixture's holder.
  Kr4ComPtr<IBaseComponent> outputHolder = chipHolder_;
  ASSERT_EQ(output->Initialize(nullptr), S_OK);
  // The input chip is meant to find the output chip through the owner, so this is set before the
  // input chip is initialized.
  owner_->output = outputHolder.Get();
  Kr4ComPtr<IBaseComponent> inputHolder;
  Kr4CreateComObject<CVideoInputChip_SAA7113>(nullptr, IID_IBaseComponent,
                                              reinterpret_cast<void**>(&inputHolder));
  auto* input = static_cast<CVideoInputChip_SAA7113*>(inputHolder.Get());
  input->put_Owner(ownerHolder_.Get());
  ASSERT_EQ(input->Initialize(nullptr), S_OK);

  // The test never calls the output chip's own setters after this point. Input 513 must arrive
  // there as output 512, and standard 256 as the NTSC value 0x19 in register 0x28.
  input->put_Input(513);
  input->put_Standard(256);
  EXPECT_EQ(board().encoder().reg(0x2D), 0x3F);
  EXPECT_EQ(board().encoder().reg(0x28), 0x19);
  LONG connector = 0;
  output->get_Output(&connector);
  EXPECT_EQ(connector, 512);
  input->put_Owner(nullptr);
  // The owner lets go of the output chip before outputHolder is released at the end of the test.
  owner_->output = nullptr;
}

}  // namespace
