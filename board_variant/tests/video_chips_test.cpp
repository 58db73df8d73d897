// The variant's video chips and OSD switches against the board's chip models,
// through the device control that owns them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board_variant/tests/variant_fixture.h"
#include "board_variant/video_chips.h"
#include "framework/scoped_bstr.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"

namespace {

// Address bytes with the read bit clear, as they stand first in a write transfer. A read starts
// with 0x4B or 0x89 and so matches neither.
constexpr uint8_t kDecoderChip = 0x4A, kEncoderChip = 0x88;

// One write transfer to a chip: sub-address, then the data bytes.
using Bytes = std::vector<uint8_t>;

// The helpers are public because the setter cases below are lambdas outside the fixture that call
// them on a VideoChipsTest&. Writes(address) reads the I2C log and hides the base class's
// Writes(), which lists register writes.
class VideoChipsTest : public kr4t9test::VariantTest {
 public:
  // Initialize already talks to both chips, so the bus log holds the start-up transfers
  // afterwards. Tests of a later change clear the log first.
  void Open() {
    RegisterLibrary();
    StartBoard();
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  }
  using VariantTest::Change;
  using VariantTest::Chip;
  // The write transfers to one chip in the bus log.
  std::vector<Bytes> Writes(uint8_t address) {
    std::vector<Bytes> writes;
    Bytes bytes;
    for (const board::I2cEvent& event : Board().i2cLog()) {
      // A repeated start also clears the bytes, so the sub-address sent ahead of a read is not
      // mistaken for a write.
      if (event.kind == board::I2cEvent::Start) bytes.clear();
      if (event.kind == board::I2cEvent::Write) bytes.push_back(event.value);
      // Start, 0x4A, 0x08, 0x40, Stop yields {0x08, 0x40}. A transfer with nothing after the
      // address is left out, and the size test also protects bytes[0] from an empty list.
      if (event.kind == board::I2cEvent::Stop && bytes.size() > 1 && bytes[0] == address)
        writes.emplace_back(bytes.begin() + 1, bytes.end());
    }
    return writes;
  }
};

// Builds the 100 bytes expected at decoder registers 0x00 to 0x63: 20 from head, 0x02 at 0x40,
// 0xFF from 0x41 to 0x57, four from at88 at 0x58, and zero elsewhere.
Bytes Saa7113Shadow() {
  const uint8_t head[] = {0x00, 0x08, 0x86, 0x20, 0x64, 0x58, 0xE9, 0x0D, 0x40, 0x18,
                          0x7D, 0x3D, 0x3D, 0xFD, 0x01, 0x2D, 0x00, 0x0C, 0x7B, 0x10};
  const uint8_t at88[] = {0x40, 0x54, 0x07, 0x83};
  Bytes shadow(100, 0x00);
  std::copy(std::begin(head), std::end(head), shadow.begin());
  shadow[64] = 0x02;
  std::fill(shadow.begin() + 65, shadow.begin() + 88, 0xFF);
  std::copy(std::begin(at88), std::end(at88), shadow.begin() + 88);
  return shadow;
}

// 90 bytes for encoder registers 0x26 to 0x7F, so the byte for register r is at index r - 0x26.
// Index 61, for instance, is register 0x63 and holds 0xCB, the first byte of the PAL subcarrier
// below.
const Bytes kSaa7129Block = {
    0x00, 0x00, 0x21, 0x1D, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x1A, 0x1A, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x3F, 0x3F, 0x3F, 0x80, 0x80,
    0x80, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x76, 0xA5, 0x3A, 0x2E, 0x2E, 0x00, 0x16,
    0xA5, 0xCB, 0x8A, 0x09, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x20, 0x06, 0x28, 0x80, 0x00, 0x1A,
    0x94, 0x61, 0x42, 0x02, 0x00, 0x05, 0x16, 0x04, 0x16, 0x17, 0x37, 0x40, 0x00, 0x00, 0x00};

// The encoder's standard writes, burst with the Pass-Through bit.
std::vector<Bytes> StandardWrites(uint8_t r28, uint8_t r5a, uint8_t r61, uint8_t burst,
                                  uint32_t subcarrier, uint8_t r7b, uint8_t r7c) {
  // Ten transfers of one register each. Tests compare the list in order, and
  // PlaybackLeavesTheEncoderUntilItsOwnStandardChanges relies on 0x62 being at index 3.
  std::vector<Bytes> writes = {{0x28, r28}, {0x5A, r5a}, {0x61, r61}, {0x62, burst}};
  // Low byte first: 0x21F07C1F puts 0x1F in 0x63, 0x7C in 0x64, 0xF0 in 0x65 and 0x21 in 0x66.
  for (int i = 0; i < 4; ++i) writes.push_back({uint8_t(0x63 + i), uint8_t(subcarrier >> (8 * i))});
  writes.push_back({0x7B, r7b});
  writes.push_back({0x7C, r7c});
  return writes;
}

const std::vector<Bytes> kPalWrites =
    StandardWrites(0x21, 0x0F, 0x16, 0xAD, 0x2A098ACB, 0x37, 0x40);
const std::vector<Bytes> kNtscWrites =
    StandardWrites(0x19, 0x88, 0x15, 0xBF, 0x21F07C1F, 0xD3, 0x00);
// Differs from PAL only in register 0x61 and in the subcarrier.
const std::vector<Bytes> kSecamWrites =
    StandardWrites(0x21, 0x0F, 0x18, 0xAD, 0x28A33BB2, 0x37, 0x40);

// Appends the parts in the order given, so an expected log can be written as a sequence of steps.
std::vector<Bytes> Joined(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(VideoChipsTest, DecoderStartsWithItsShadowThenItsSetters) {
  Open();
  // Composite1 PAL with the picture controls at 128; the control then sets the standard again.
  const std::vector<Bytes> setters = {{0x02, 0x80}, {0x09, 0x18}, {0x0C, 0xC2}, {0x0C, 0x40},
                                      {0x08, 0x00}, {0x0E, 0x01}, {0x10, 0x08}, {0x0B, 0x40},
                                      {0x0A, 0x80}, {0x0C, 0x40}, {0x0D, 0x00}, {0x08, 0x00}};
  const std::vector<Bytes> standard = {{0x08, 0x00}, {0x0E, 0x01}, {0x10, 0x08}};
  Bytes shadow = Saa7113Shadow();
  // The shadow goes out as one transfer: sub-address 0x00, then all 100 bytes for consecutive
  // registers.
  shadow.insert(shadow.begin(), 0x00);
  // Compares the decoder's whole log since start-up, so an additional or reordered write fails
  // too. The 0xC2 among the setters is the complement of 0x3D, the shadow's byte for 0x0C.
  EXPECT_EQ(Writes(kDecoderChip), Joined({{shadow}, setters, standard}));
}

TEST_F(VideoChipsTest, EncoderStartsWithZerosAndItsBlockThenOutputAndStandard) {
  Open();
  // The sub-address 0x00 and 37 zeros, which cover registers 0x00 to 0x24.
  Bytes zeros(1 + 37, 0x00);
  Bytes block = kSaa7129Block;
  block.insert(block.begin(), 0x26);
  const std::vector<Bytes> expected =
      Joined({{zeros, block, {0x2D, 0xB0}, {0x3A, 0x12}}, kPalWrites});
  std::vector<Bytes> writes = Writes(kEncoderChip);
  // Only the start of the log is compared; later encoder writes are allowed. The length is checked
  // first because resize would pad a short log with empty transfers.
  ASSERT_GE(writes.size(), expected.size());
  writes.resize(expected.size());
  EXPECT_EQ(writes, expected);
}

// One input standard with what it must cause: the encoder's full write list, three decoder
// registers and the picture height.
struct StandardCase {
  const char* name;
  LONG standard;
  std::vector<Bytes> encoder;
  uint8_t sync, chroma, output;  // decoder 0x08, 0x0E, 0x10
  LONG height;
};

// Lets gtest print the case's name in its messages instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const StandardCase& c) { return out << c.name; }

class VideoStandardTest : public VideoChipsTest,
                          public ::testing::WithParamInterface<StandardCase> {};

// The input's standard reaches the decoder, the mirror and, in Pass-Through, the encoder.
TEST_P(VideoStandardTest, InputStandardReachesDecoderMirrorAndEncoder) {
  const StandardCase& c = GetParam();
  Open();
  // Drops the start-up transfers, so the comparisons below see the complete and exact effect of
  // put_Standard.
  Board().clearI2cLog();
  ASSERT_EQ(Chip<IVideoInput>()->put_Standard(c.standard), S_OK);
  EXPECT_EQ(Writes(kDecoderChip),
            (std::vector<Bytes>{{0x08, c.sync}, {0x0E, c.chroma}, {0x10, c.output}}));
  // The control starts in Pass-Through, which is why a change on the input also rewrites the
  // encoder's standard.
  EXPECT_EQ(Writes(kEncoderChip), c.encoder);
  // Read directly after the call without waiting: the mirror has to be up to date when
  // put_Standard returns.
  EXPECT_EQ(control_->m_Settings.InputStandard(), c.standard);
  EXPECT_EQ(control_->m_Settings.Height(), c.height);
  LONG size = 0;
  Chip<IVideoInput>()->get_VSize(&size);
  EXPECT_EQ(size, c.height);
}

// NTSC alone sets 0x40 in register 0x08, clears 0x10 and has 480 lines; SECAM alone changes 0x0E.
// The case names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Standards, VideoStandardTest,
    ::testing::Values(StandardCase{"PAL", 0, kPalWrites, 0x00, 0x01, 0x08, 576},
                      StandardCase{"NTSC", 256, kNtscWrites, 0x40, 0x01, 0x00, 480},
                      StandardCase{"SECAM", 512, kSecamWrites, 0x00, 0x51, 0x08, 576}),
    [](const auto& info) { return std::string(info.param.name); });

// In Playback the encoder keeps its standard and its burst loses the Pass-Through bit.
TEST_F(VideoChipsTest, PlaybackLeavesTheEncoderUntilItsOwnStandardChanges) {
  Open();
  X_ENUM playback(nullptr, u"Mode", nullptr, 1, 0, {{0, u"Pass-Through"}, {1, u"Playback"}});
  Board().clearI2cLog();
  ASSERT_EQ(Change<IVideoOutputChip>(playback), S_OK);
  // The mode change by itself writes nothing to the encoder; it only decides what later standard
  // changes do.
  EXPECT_TRUE(Writes(kEncoderChip).empty());
  EXPECT_EQ(control_->m_Settings.OutputMode(), 1);
  Chip<IVideoInput>()->put_Standard(256);
  // The input is now NTSC, but in Playback that must not reach the encoder. The log was empty
  // before, so it needs no second clearing.
  EXPECT_TRUE(Writes(kEncoderChip).empty());
  ASSERT_EQ(Chip<IVideoOutputChip>()->put_Standard(256), S_OK);
  std::vector<Bytes> ntsc = kNtscWrites;
  // Index 3 is the burst register 0x62. Without the Pass-Through bit 0x80, 0xBF becomes 0x3F.
  ntsc[3] = {0x62, 0x3F};
  EXPECT_EQ(Writes(kEncoderChip), ntsc);
}

// One setter call with its expected effect. Only the chip at address is examined, and writes is
// its complete log; an empty list means that this chip must not be written at all.
struct ChipSetterCase {
  const char* name;
  std::function<HRESULT(VideoChipsTest&)> change;
  uint8_t address;
  std::vector<Bytes> writes;
  std::function<bool(const variant::SettingsMirror&)> mirrored;
};

std::ostream& operator<<(std::ostream& out, const ChipSetterCase& c) { return out << c.name; }

class VideoSetterTest : public VideoChipsTest,
                        public ::testing::WithParamInterface<ChipSetterCase> {};

TEST_P(VideoSetterTest, WritesTheChipAndTheMirrorFollows) {
  Open();
  Board().clearI2cLog();
  // The change must return S_OK itself; the bus log and the mirror are then read at once, without
  // waiting.
  ASSERT_EQ(GetParam().change(*this), S_OK);
  EXPECT_EQ(Writes(GetParam().address), GetParam().writes);
  EXPECT_TRUE(GetParam().mirrored(control_->m_Settings));
}

// Input writes: 0x02, 0x09, the saturation's complement, then the saturation.
std::vector<Bytes> InputWrites(uint8_t mode, uint8_t luma) {
  // The saturation is 0x40 here, hence 0xBF, its complement, goes out before it.
  return {{0x02, mode}, {0x09, luma}, {0x0C, 0xBF}, {0x0C, 0x40}};
}

// Composite inputs expect 0x18 in register 0x09 and S-Video 0x88. Each output choice changes 0x2D,
// repeats 0x3A and then sends the whole PAL standard again, even when the output is switched off.
INSTANTIATE_TEST_SUITE_P(
    Setters, VideoSetterTest,
    ::testing::Values(
        ChipSetterCase{"Composite2",
                       [](VideoChipsTest& t) { return t.Chip<IVideoInput>()->put_Input(257); },
                       kDecoderChip, InputWrites(0x82, 0x18),
                       [](const auto& s) { return s.videoInput[0] == 257; }},
        ChipSetterCase{"Composite3",
                       [](VideoChipsTest& t) { return t.Chip<IVideoInput>()->put_Input(258); },
                       kDecoderChip, InputWrites(0x81, 0x18),
                       [](const auto& s) { return s.videoInput[0] == 258; }},
        ChipSetterCase{"SVideo2",
                       [](VideoChipsTest& t) { return t.Chip<IVideoInput>()->put_Input(513); },
                       kDecoderChip, InputWrites(0x89, 0x88),
                       [](const auto& s) { return s.videoInput[0] == 513; }},
        ChipSetterCase{"GammaCorrection",
                       [](VideoChipsTest& t) {
                         // Gamma correction is expected in the mirror alone; the decoder gets no
                         // write.
                         X_BOOL on(nullptr, u"Gamma Correction", 1, 0);
                         return t.Change<IVideoInput>(on);
                       },
                       kDecoderChip,
                       {},
                       [](const auto& s) { return s.videoInput[5] == 1; }},
        ChipSetterCase{"Resolution5Ntsc",
                       [](VideoChipsTest& t) {
                         // The three expected writes belong to the standard. put_Resolution adds
                         // none, just as in the Sif case, where the log stays empty.
                         t.Chip<IVideoInput>()->put_Standard(256);
                         return t.Chip<IVideoInput>()->put_Resolution(5);
                       },
                       kDecoderChip,
                       {{0x08, 0x40}, {0x0E, 0x01}, {0x10, 0x00}},
                       [](const auto& s) {
                         // The height follows the standard as well as the resolution, so 480 shows
                         // that both changes arrived.
                         return s.videoInput[2] == 5 && s.Width() == 720 && s.Height() == 480;
                       }},
        ChipSetterCase{"Sif",
                       [](VideoChipsTest& t) { return t.Chip<IVideoInput>()->put_Resolution(3); },
                       kDecoderChip,
                       {},
                       [](const auto& s) { return s.Width() == 352 && s.Height() == 288; }},
        ChipSetterCase{
            "OutputSVideo",
            [](VideoChipsTest& t) { return t.Chip<IVideoOutputChip>()->put_Output(512); },
            kEncoderChip, Joined({{{0x2D, 0x3F}, {0x3A, 0x12}}, kPalWrites}),
            [](const auto& s) { return s.videoOutput[0] == 512; }},
        ChipSetterCase{
            "OutputRgb",
            [](VideoChipsTest& t) { return t.Chip<IVideoOutputChip>()->put_Output(1280); },
            kEncoderChip, Joined({{{0x2D, 0x27}, {0x3A, 0x12}}, kPalWrites}),
            [](const auto& s) { return s.videoOutput[0] == 1280; }},
        ChipSetterCase{
            "OutputOff",
            [](VideoChipsTest& t) { return t.Chip<IVideoOutputChip>()->put_Output(-256); },
            kEncoderChip, Joined({{{0x2D, 0x00}, {0x3A, 0x12}}, kPalWrites}),
            [](const auto& s) { return s.videoOutput[0] == -256; }},
        ChipSetterCase{"ModeWritesNoRegister",
                       [](VideoChipsTest& t) {
                         X_ENUM playback(nullptr, u"Mode", nullptr, 1, 0,
                                         {{0, u"Pass-Through"}, {1, u"Playback"}});
                         return t.Change<IVideoOutputChip>(playback);
                       },
                       kEncoderChip,
                       {},
                       [](const auto& s) { return s.OutputMode() == 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoChipsTest, OsdSwitchesReachTheMirrorAndInvertFieldsWaits) {
  Open();
  IBaseComponent* osd = nullptr;
  CScopedBstr name(u"Osd");
  // Returns a reference that the test releases at the end, as it does with the parameter
  // interface.
  ASSERT_EQ(static_cast<IBaseComponent*>(control_)->get_SubComponentByName(name, &osd), S_OK);
  IBaseParameter* parameters = nullptr;
  osd->QueryInterface(IID_IBaseParameter, reinterpret_cast<void**>(&parameters));
  X_BOOL invert(nullptr, u"Invert Fields", 1, 0);
  parameters->put_Parameter(&invert);
  // Invert Fields alone does not reach the mirror. It arrives with the next change of Video OSD,
  // after which both are set.
  EXPECT_EQ(control_->m_Settings.osd[3], 0);
  X_BOOL video(nullptr, u"Video OSD", 1, 0);
  parameters->put_Parameter(&video);
  // In the mirror's order: index 1 is Video OSD and index 3 is Invert Fields.
  const LONG expected[4] = {0, 1, 0, 1};
  EXPECT_TRUE(std::equal(expected, expected + 4, control_->m_Settings.osd));
  parameters->Release();
  osd->Release();
}

// The chips are created without a control or a board, so the setters have to succeed with nothing
// to write to.
TEST(VideoChipsAlone, WithoutABusTheSettersStoreAndWriteNothing) {
  auto* input = new Kr4ComObject<CVideoInputChipSaa7113Kr4t9>();
  input->AddRef();
  EXPECT_EQ(input->put_Standard(256), S_OK);
  EXPECT_EQ(input->put_Resolution(4), S_OK);
  LONG width = 0, height = 0;
  input->get_HSize(&width);
  input->get_VSize(&height);
  // Resolution 4 under NTSC. The 120 lines show that the standard was stored too, being a quarter
  // of 480.
  EXPECT_EQ(width, 176);
  EXPECT_EQ(height, 120);
  input->Release();
  auto* output = new Kr4ComObject<CVideoOutputChipSaa7129Kr4t9>();
  output->AddRef();
  EXPECT_EQ(output->put_Output(512), S_OK);
  LONG value = 0;
  output->get_Output(&value);
  // The getter reads 256 and not the 512 just put, although put_Output returned S_OK. The input
  // chip above differs: its standard and resolution do show in the getters.
  EXPECT_EQ(value, 256);
  output->Release();
}

}  // namespace
