// The settings bus: each packet id and an upstream format on input 0 give the
// registers the appliers specify; output formats follow the mirror.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <thread>

#include "board_control/stream_formats.h"
#include "board_variant/tests/variant_fixture.h"
#include "framework/stream_packet.h"
#include "win32/debug.h"

namespace {

using kr4t9test::W1;
using variant::kSettingsAudioInput;
using variant::kSettingsOsd;
using variant::kSettingsVideoInput;
using variant::kSettingsVideoOutput;

constexpr LONG kOsdSourceStream = 5;  // any stream id that is not a settings packet's

// One packet for the bus: the output stream it comes from, the input it arrives on, and its
// values.
struct Packet {
  LONG output, input;
  std::vector<LONG> values;
};

// A settings packet carries its id as both the output stream and the input number.
Packet Settings(LONG id, std::vector<LONG> values) { return {id, id, std::move(values)}; }
// The OSD source arrives on input 0 instead. Any count above zero used in the cases means running,
// and 0 means stopped.
Packet OsdSource(LONG runCount) { return {kOsdSourceStream, 0, {runCount, 0}}; }

const std::vector<LONG> kPal576Values = {512, 0, 0, 720, 576, 0};
// The second value, 256, selects NTSC where PAL has 0; the fourth and fifth are width and height.
// The last one is the gamma switch, as the GammaCorrection case uses it.
const std::vector<LONG> kNtsc480 = {512, 256, 0, 720, 480, 0};
const std::vector<LONG> kAllOsd = {1, 1, 1, 0};

// What one case expects of the hardware once all its packets are applied. In control, 8 stands for
// playback and the lower three bits for the OSD switches.
struct Registers {
  uint32_t control;       // w1 0x2090, low four bits
  uint32_t standard;      // w1 0x2088
  bool outputSelect;      // bit 16 of w1 0x2054
  uint32_t outputFormat;  // w1 0x205C
  uint32_t audioInput;    // w1 0x101C
};

struct SettingsCase {
  const char* name;
  std::vector<Packet> packets;
  Registers expected;
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& c) { return out << c.name; }

class SettingsTest : public kr4t9test::VariantTest,
                     public ::testing::WithParamInterface<SettingsCase> {
 protected:
  void Open() {
    RegisterLibrary();
    StartBoard();
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  }
  Registers Now() {
    // The shift binds tighter than the mask, so this tests bit 16 alone; the other bits of 0x2054
    // and the upper bits of 0x2090 are left out of the comparison.
    return {Read(W1 + 0x2090) & 0xF, Read(W1 + 0x2088), (Read(W1 + 0x2054) >> 16 & 1) != 0,
            Read(W1 + 0x205C), Read(W1 + 0x101C)};
  }
  void Expect(const Registers& r) {
    // Reads the registers once, then checks each one without stopping, so a failing case shows
    // every register that is wrong.
    const Registers now = Now();
    EXPECT_EQ(now.control, r.control);
    EXPECT_EQ(now.standard, r.standard);
    EXPECT_EQ(now.outputSelect, r.outputSelect);
    EXPECT_EQ(now.outputFormat, r.outputFormat);
    EXPECT_EQ(now.audioInput, r.audioInput);
  }
};

TEST_P(SettingsTest, PacketsGiveTheAppliersRegisters) {
  Open();
  // The packets go in one after another on the same control, so a later one works on the mirror
  // that the earlier ones left behind.
  for (const Packet& p : GetParam().packets) ASSERT_EQ(Send(p.output, p.input, p.values), S_OK);
  Expect(GetParam().expected);
}

// In standard, PAL gives 17 and NTSC 16, gamma takes 16 away, and playback adds 14: 17 + 14 = 31,
// 16 + 14 = 30. OSD switches reach control only while a source runs, whichever of the two comes
// first: the second switch alone gives 4, all three give 7. The microphone gives 4 and its boost
// adds 16, making 20. An unknown audio input must leave the 4 in place although its boost value is
// set.
const SettingsCase kSettingsCases[] = {
    {"StartUpMirror", {}, {0, 17, false, 1, 24}},
    {"NtscInput", {Settings(kSettingsVideoInput, kNtsc480)}, {0, 16, false, 1, 24}},
    {"GammaCorrection",
     {Settings(kSettingsVideoInput, {512, 0, 0, 720, 576, 1})},
     {0, 1, false, 1, 24}},
    {"PlaybackComposite", {Settings(kSettingsVideoOutput, {256, 0, 1})}, {8, 31, true, 1, 24}},
    {"PlaybackNtscRgb",
     {Settings(kSettingsVideoInput, kNtsc480), Settings(kSettingsVideoOutput, {1280, 256, 1})},
     {8, 30, true, 2, 24}},
    {"SVideoAfterRgb",
     {Settings(kSettingsVideoOutput, {1280, 0, 0}), Settings(kSettingsVideoOutput, {512, 0, 0})},
     {0, 17, false, 1, 24}},
    {"OutputOffKeepsTheFormat",
     {Settings(kSettingsVideoOutput, {1280, 0, 0}), Settings(kSettingsVideoOutput, {-256, 0, 0})},
     {0, 17, true, 2, 24}},
    {"VideoOsdWithoutSource", {Settings(kSettingsOsd, {0, 1, 0, 0})}, {0, 17, false, 1, 24}},
    {"VideoOsdWithSource",
     {OsdSource(1), Settings(kSettingsOsd, {0, 1, 0, 0})},
     {4, 17, false, 1, 24}},
    {"EveryOsdWithSource", {OsdSource(1), Settings(kSettingsOsd, kAllOsd)}, {7, 17, false, 1, 24}},
    {"SourceStoppedTurnsOsdOff",
     {OsdSource(1), Settings(kSettingsOsd, kAllOsd), OsdSource(0)},
     {0, 17, false, 1, 24}},
    {"SourceAfterSwitches", {Settings(kSettingsOsd, kAllOsd), OsdSource(2)}, {7, 17, false, 1, 24}},
    {"UnknownIdOnInput3Ignored",
     {Settings(kSettingsOsd, kAllOsd), {77, 3, {1, 0}}},
     {0, 17, false, 1, 24}},
    {"Microphone",
     {Settings(kSettingsAudioInput, {257, 48000, 0, 184, 184, 1, 0, 0})},
     {0, 17, false, 1, 4}},
    {"MicrophoneBoost",
     {Settings(kSettingsAudioInput, {257, 48000, 0, 184, 184, 1, 0, 1})},
     {0, 17, false, 1, 20}},
    {"UnknownAudioInputWritesNothing",
     {Settings(kSettingsAudioInput, {257, 48000, 0, 184, 184, 1, 0, 0}),
      Settings(kSettingsAudioInput, {300, 48000, 0, 184, 184, 1, 0, 1})},
     {0, 17, false, 1, 4}},
};

INSTANTIATE_TEST_SUITE_P(Packets, SettingsTest, ::testing::ValuesIn(kSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

class OutputFormatTest : public kr4t9test::VariantTest {};

// A width the video input offers selects its resolution and takes the input's size; any
// other width keeps the format and takes the mirror's size. Either becomes the capture size,
// and the format goes on to the component downstream.
TEST_F(OutputFormatTest, VideoProposalsTakeTheInputsSizeOrTheMirrors) {
  RegisterLibrary();
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  // Every row proposes a height of 288. The offered widths 352, 480 and 720 turn it into 576,
  // while 600 is not offered and ends with 288. All rows run against the same control, so state
  // carries over from one to the next.
  const struct {
    LONG width, height;  // proposed width, resulting height
  } proposals[] = {{352, 576}, {480, 576}, {600, 288}, {720, 576}};
  for (const auto& proposal : proposals) {
    SCOPED_TRACE(proposal.width);
    // Built anew for each row, because the result is copied back over it below.
    boardctl::VideoFormatBlock block = boardctl::MakeVideoFormat(proposal.width, 288);
    CStreamPacket* packet = new CStreamPacket();
    packet->put_Format(reinterpret_cast<BYTE*>(&block), sizeof block);
    KLM_CONNECTION connection{0, nullptr, 0};
    EXPECT_EQ(control_->TryOutputFormat(&connection, packet), S_OK);
    BYTE* format = nullptr;
    packet->get_Format(&format);
    // Copied out before the packet is released, since get_Format only hands over a pointer.
    std::memcpy(&block, format, sizeof block);
    EXPECT_EQ(block.bitmap.width, proposal.width);
    EXPECT_EQ(block.bitmap.height, proposal.height);
    packet->Release();
  }
  IStreamPacket* query = nullptr;
  KLM_CONNECTION connection{7, nullptr, 0};
  ASSERT_EQ(control_->QueryOutputFormat(&connection, &query), S_OK);
  ASSERT_NE(query, nullptr);
  BYTE* format = nullptr;
  query->get_Format(&format);
  boardctl::VideoFormatBlock block;
  std::memcpy(&block, format, sizeof block);
  EXPECT_EQ(block.bitmap.width, 720);
  EXPECT_EQ(block.bitmap.height, 576);
  // Starting from -1 means that a call which leaves the times alone cannot pass; the expected stop
  // time is 400,000,000.
  LONGLONG start = -1, stop = -1;
  query->get_Time(&start, &stop);
  EXPECT_EQ(stop, 1000 * 400000);
  query->Release();

  // Stream 2 is the audio output. The earlier packet has been released, so the same pointer can
  // take the new one.
  connection.lOutputStreamId = 2;
  ASSERT_EQ(control_->QueryOutputFormat(&connection, &query), S_OK);
  ASSERT_NE(query, nullptr);
  query->get_Format(&format);
  boardctl::WaveFormatBlock wave;
  std::memcpy(&wave, format, sizeof wave);
  EXPECT_EQ(wave.samplesPerSec, 48000u);
  // 192000 / 48000 = 4 bytes for each sampling instant, over all channels.
  EXPECT_EQ(wave.avgBytesPerSec, 192000u);
  query->Release();

  connection.lOutputStreamId = 3;
  // A made-up non-null value, there to show that the call itself clears the pointer for a stream
  // without a format. It must never be used or released.
  query = reinterpret_cast<IStreamPacket*>(1);
  EXPECT_EQ(control_->QueryOutputFormat(&connection, &query), S_OK);
  EXPECT_EQ(query, nullptr);
}

}  // namespace
