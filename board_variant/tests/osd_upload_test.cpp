// OSD still images on input 0 of the variant device control, as the board
// fetches its OSD memory afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board_control/stream_formats.h"
#include "board_control/tests/packet_recorder.h"
#include "board_variant/osd_buffer.h"
#include "board_variant/tests/variant_fixture.h"
#include "com/activation.h"
#include "framework/stream_packet.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "framework/x_text.h"

namespace {

using variant::kOsdCellBytes;
using variant::kOsdHeaderBytes;

// The first character sits in the lowest byte: 0x20 is the space, then 0x4B, 0x4C and 0x4D spell
// KLM.
constexpr uint32_t kKlm = 0x4D4C4B20;   // " KLM"
constexpr uint32_t k422A = 0x41323234;  // "422A"
// Two bytes per pixel for the picture and one per pixel for alpha: 720 * 576 * 2 + 720 * 576 =
// 829440 + 414720.
constexpr size_t k422ABytes = 1244160;
// Offsets into a "422A" canvas. A field has 288 lines, so its pixels take 288 * 1440 = 414720
// bytes and its alpha 288 * 720 = 207360. The order is pixels of field 1, pixels of field 2, alpha
// of field 1, alpha of field 2.
constexpr size_t kField2Pixels = 414720, kAlpha = 829440, kField2Alpha = 1036800;

// An image packet over bytes the caller keeps.
struct Image {
  // The packet refers to this storage instead of holding a copy, so the vector must not be resized
  // and the Image must outlive the upload. It also lets a test see what the upload changed in the
  // bytes.
  std::vector<uint8_t> bytes;
  CStreamPacket* packet = nullptr;

  Image(uint32_t fourcc, int width, int height, size_t size) : bytes(size) {
    packet = new CStreamPacket();
    boardctl::VideoFormatBlock format = boardctl::MakeVideoFormat(width, height);
    format.bitmap.compression = fourcc;
    packet->put_Format(reinterpret_cast<BYTE*>(&format), sizeof format);
    packet->put_Pointer(bytes.data());
    packet->put_Size(LONG(size));
    packet->put_ActualDataLength(LONG(size));
  }
  ~Image() { packet->Release(); }
};

// The value of every byte of a test picture.
uint8_t Pattern(size_t i) { return uint8_t(i * 7 + i / 1440); }

// One pixel pair decoded from the OSD memory: {Cb, Y0, Cr, Y1} and the two alpha nibbles.
struct Pair {
  uint8_t cb, y0, cr, y1, alpha0, alpha1;
  bool operator==(const Pair&) const = default;
};

Pair DecodedPair(const std::vector<uint8_t>& osd, size_t groups, size_t line, size_t x) {
  const size_t cell = kOsdHeaderBytes + (line * groups + x / 16) * kOsdCellBytes;
  const size_t half = cell + 20 * ((x % 16) / 8);
  const size_t pair = (x % 8) / 2;
  const uint8_t* p = &osd[half + 4 + 4 * pair];
  const uint8_t alpha = osd[half + pair];
  // One alpha byte serves two pixels, the left one in the low nibble and the right one in the high
  // nibble.
  return {p[0], p[1], p[2], p[3], uint8_t(alpha & 0x0F), uint8_t(alpha >> 4)};
}

// The trailer right after `cells` cells.
bool TrailerAfter(const std::vector<uint8_t>& osd, size_t cells) {
  // The trailer's place moves with the picture: after 45 * 480 = 21600 cells it starts at byte 12
  // + 864000, well before the end of the buffer, and after 25920 cells it fills the last 88 bytes.
  uint32_t words[22];
  std::memcpy(words, &osd[kOsdHeaderBytes + cells * kOsdCellBytes], sizeof words);
  if (words[0] || words[1] || words[2] != 0x80000000u) return false;
  for (int i = 3; i < 22; ++i)
    if (words[i] != 0xFFFFFFFFu) return false;
  return true;
}

// Cells that differ from what a "422A" canvas of 720 x lines gives; the first is reported.
size_t CanvasMismatches(const std::vector<uint8_t>& osd, const uint8_t* canvas, size_t lines) {
  // Counted per pixel pair, so one bad line adds up to 360. Only the first mismatch is reported
  // with its position, and the caller checks the total.
  size_t mismatches = 0;
  for (size_t field = 0; field < 2; ++field)
    for (size_t line = 0; line < lines / 2; ++line)
      for (size_t x = 0; x < 720; x += 2) {
        const uint8_t* p = canvas + field * kField2Pixels + line * 1440 + 2 * x;
        const uint8_t* a = canvas + (field ? kField2Alpha : kAlpha) + line * 720 + x;
        // Bytes 0 and 2 of a canvas pair change places on the way to the board, since the canvas
        // has Cr first and the OSD memory Cb. Of each alpha byte only the high nibble survives, so
        // 0xF0 becomes 15.
        const Pair expected{p[2], p[1], p[0], p[3], uint8_t(a[0] >> 4), uint8_t(a[1] >> 4)};
        const Pair got = DecodedPair(osd, 45, field * (lines / 2) + line, x);
        if (got == expected) continue;
        if (mismatches++ == 0)
          ADD_FAILURE() << "field " << field << " line " << line << " pixel " << x;
      }
  return mismatches;
}

class OsdUploadTest : public kr4t9test::VariantTest {
 protected:
  void Open() {
    RegisterLibrary();
    StartBoard();
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  }
  HRESULT Upload(Image& image) { return control_->ProcessPacket(0, image.packet); }
  HRESULT SetMode(LONG mode) {
    // Reaches the output chip through the control and then that chip's parameter interface. Both
    // queries hand out a reference, so both are released before the result is returned.
    IVideoOutputChip* output = nullptr;
    static_cast<IBaseComponent*>(control_)->QueryInterface(IID_IVideoOutputChip,
                                                           reinterpret_cast<void**>(&output));
    IBaseParameter* parameters = nullptr;
    output->QueryInterface(IID_IBaseParameter, reinterpret_cast<void**>(&parameters));
    // The parameter object lives on the stack and has to last only for the put_Parameter call.
    // Mode 1 is Playback, 0 Pass-Through.
    X_ENUM given(nullptr, u"Mode", nullptr, mode, 0, {{0, u"Pass-Through"}, {1, u"Playback"}});
    const HRESULT hr = parameters->put_Parameter(&given);
    parameters->Release();
    output->Release();
    return hr;
  }
};

TEST_F(OsdUploadTest, Klm720x480FillsTwoFieldsOf240LinesThenTheTrailer) {
  Open();
  Image image(kKlm, 720, 480, 720 * 480 * 2);
  for (size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = Pattern(i);
  ASSERT_EQ(Upload(image), S_OK);
  const std::vector<uint8_t> osd = Board().osdMemory();
  ASSERT_FALSE(osd.empty());
  EXPECT_TRUE(std::all_of(osd.begin(), osd.begin() + 12, [](uint8_t b) { return b == 0; }));
  size_t mismatches = 0;
  for (size_t line = 0; line < 480; ++line)
    for (size_t x = 0; x < 720; x += 2) {
      // A " KLM" line is 45 groups of 32 bytes, each with 16 luma bytes, then 8 Cb, then 8 Cr. For
      // x 18 the group starts at 32 and k is 1: luma at 34 and 35, Cb at 49, Cr at 57. Source
      // lines map to OSD lines one to one, so the picture already has to hold its fields one after
      // the other.
      const uint8_t* group = &image.bytes[line * 1440 + (x / 16) * 32];
      const size_t k = (x % 16) / 2;
      // The format carries no alpha, so every pixel must arrive fully opaque, as 15.
      const Pair expected{group[16 + k], group[2 * k], group[24 + k], group[2 * k + 1], 15, 15};
      mismatches += !(DecodedPair(osd, 45, line, x) == expected);
    }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_TRUE(TrailerAfter(osd, 45 * 480));
}

TEST_F(OsdUploadTest, AnAllZeroPairArrivesAs0001AndChangesThePacketToo) {
  Open();
  Image image(k422A, 720, 576, k422ABytes);
  // Setting the lowest bit keeps every picture byte from being zero, so the two pairs cleared
  // below are the only ones that the upload has to replace.
  for (size_t i = 0; i < kAlpha; ++i) image.bytes[i] = Pattern(i) | 1;
  std::memset(&image.bytes[8], 0, 4);                     // field 1, line 0, pair 2
  std::memset(&image.bytes[kField2Pixels + 1440], 0, 4);  // field 2, line 1, pair 0
  std::memset(&image.bytes[kAlpha], 0xF0, 720 * 576);
  ASSERT_EQ(Upload(image), S_OK);
  // Only the two luma bytes are raised to 1. The change is made in the caller's own memory, which
  // is why the canvas comparison further down still finds no mismatch.
  const uint8_t kNotZero[4] = {0, 1, 0, 1};
  EXPECT_EQ(std::memcmp(&image.bytes[8], kNotZero, 4), 0);
  EXPECT_EQ(std::memcmp(&image.bytes[kField2Pixels + 1440], kNotZero, 4), 0);
  const std::vector<uint8_t> osd = Board().osdMemory();
  ASSERT_FALSE(osd.empty());
  EXPECT_EQ(DecodedPair(osd, 45, 0, 4), (Pair{0, 1, 0, 1, 15, 15}));
  EXPECT_EQ(DecodedPair(osd, 45, 288 + 1, 0), (Pair{0, 1, 0, 1, 15, 15}));
  EXPECT_EQ(CanvasMismatches(osd, image.bytes.data(), 576), 0u);
  EXPECT_TRUE(TrailerAfter(osd, 25920));
}

TEST_F(OsdUploadTest, InPlaybackA480LineImageSwitchesBothChipsToNtscFirst) {
  Open();
  ASSERT_EQ(SetMode(1), S_OK);
  Image image(kKlm, 720, 480, 720 * 480 * 2);
  ASSERT_EQ(Upload(image), S_OK);
  // The decoder, the encoder and the settings mirror must all have moved to NTSC. No settings
  // packet is sent here, so the image height of 480 alone, with Playback selected, has to cause
  // the switch.
  EXPECT_EQ(Board().decoder().reg(0x08) & 0x40, 0x40);
  EXPECT_EQ(Board().encoder().reg(0x63), 0x1F);  // the NTSC subcarrier's low byte
  EXPECT_EQ(control_->m_Settings.InputStandard(), 256);
  EXPECT_EQ(control_->m_Settings.Height(), 480);
  EXPECT_TRUE(TrailerAfter(Board().osdMemory(), 45 * 480));
}

struct RefusedCase {
  const char* name;
  uint32_t fourcc;
  int width, height;
  size_t bytes;
  LONG mirrorHeight;  // pushed before the upload; 0 for none
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

class OsdRefusedTest : public OsdUploadTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(OsdRefusedTest, LeavesTheBufferAsItWas) {
  const RefusedCase& c = GetParam();
  Open();
  if (c.mirrorHeight) {
    // Gives the mirror a height beyond the buffer while the image itself keeps a valid size, so
    // that the mirror's height alone can be the ground for refusal.
    ASSERT_EQ(Push(variant::kSettingsVideoInput, {256, 0, 0, 720, c.mirrorHeight, 0}), S_OK);
  }
  const std::vector<uint8_t> before = Board().osdMemory();
  ASSERT_FALSE(before.empty());
  Image image(c.fourcc, c.width, c.height, c.bytes);
  // A non-zero fill, so that even a partial copy would differ from the cleared memory saved in
  // before.
  std::memset(image.bytes.data(), 0x5A, image.bytes.size());
  // A refused image still returns S_OK, so the result says nothing here and only the comparison of
  // the memory shows the refusal.
  ASSERT_EQ(Upload(image), S_OK);
  EXPECT_TRUE(Board().osdMemory() == before);
}

// The sizes sit close to the limits. A width of 768 needs 48 * 576 = 27648 cells where 25920 fit;
// the second " KLM" case lacks 32 bytes, the last group of 16 pixels; CanvasShort lacks a single
// byte; and the mirror's 578 is two lines above 576.
INSTANTIATE_TEST_SUITE_P(
    Refused, OsdRefusedTest,
    ::testing::Values(RefusedCase{"UnknownFourcc", 0x32595559, 720, 576, 720 * 576 * 2, 0},
                      RefusedCase{"KlmBeyondTheBuffer", kKlm, 768, 576, 768 * 576 * 2, 0},
                      RefusedCase{"KlmBeyondThePacket", kKlm, 720, 576, 720 * 576 * 2 - 32, 0},
                      RefusedCase{"CanvasWiderThan720", k422A, 736, 576, k422ABytes, 0},
                      RefusedCase{"CanvasShort", k422A, 720, 576, k422ABytes - 1, 0},
                      RefusedCase{"MirrorTallerThan576", k422A, 720, 576, k422ABytes, 578}),
    [](const auto& info) { return std::string(info.param.name); });

// The OSD control's canvas, with text and an ffmpeg-made TGA, delivered to input 0.
TEST_F(OsdUploadTest, TheOsdControlsCanvasFillsTheBuffer) {
  const std::string tga = (folder_ / "picture.tga").string();
  // Makes an uncompressed 32-bit TGA in the test's folder; the test needs ffmpeg on the path and
  // fails here without it.
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64 -frames:v 1 "
      "-pix_fmt bgra -rle 0 " +
      tga;
  ASSERT_EQ(std::system(make.c_str()), 0);
  RegisterLibrary();
  // The OSD control comes from a second library, which has to be registered before its ProgID can
  // be looked up below.
  const std::string reg =
      std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libCorvanet.so > /dev/null";
  ASSERT_EQ(std::system(reg.c_str()), 0);
  StartBoard();
  ASSERT_EQ(control_->Initialize(nullptr), S_OK);

  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"KrOsdControlProject.KrOsdControl", &clsid), S_OK);
  IBaseComponent* osd = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseComponent,
                             reinterpret_cast<void**>(&osd)),
            S_OK);
  ASSERT_EQ(osd->Initialize(nullptr), S_OK);
  auto* recorder = new Kr4ComObject<kr4test::CPacketRecorder>();
  IBaseComponent* sink = static_cast<IBaseComponent*>(recorder);
  // Takes the test's own reference to the recorder, given back by the Release at the end.
  sink->AddRef();
  IBaseComponent* control = static_cast<IBaseComponent*>(control_);
  // Output 0 feeds both the device control and the recorder, so the canvas that the recorder saw
  // can be compared with what the control put into the OSD memory.
  ASSERT_EQ(osd->Connect(0, control, 0), S_OK);
  ASSERT_EQ(osd->Connect(0, sink, 0), S_OK);
  control->Start(0, nullptr);
  sink->Start(0, nullptr);

  IBaseParameter* parameters = nullptr;
  osd->QueryInterface(IID_IBaseParameter, reinterpret_cast<void**>(&parameters));
  X_INT x(nullptr, u"X", nullptr, 40, 0, 0, 720), y(nullptr, u"Y", nullptr, 30, 0, 0, 576);
  X_TEXT text(nullptr, u"Text", nullptr, 0, 0, {{0, u"Kr4t9 on screen"}});
  X_BOOL drawText(nullptr, u"Draw Text", 1, 0);
  X_INT imageX(nullptr, u"X", nullptr, 301, 0, 0, 720),
      imageY(nullptr, u"Y", nullptr, 201, 0, 0, 576);
  const std::u16string tgaName(tga.begin(), tga.end());
  X_TEXT file(nullptr, u"File Name", nullptr, 0, 0, {{0, tgaName.c_str()}});
  X_BOOL drawImage(nullptr, u"Draw Image", 1, 0);
  X_BOOL update(nullptr, u"Update OSD", 1, 0);
  // The order matters, because X and Y occur twice under the same names: the first pair goes in
  // ahead of Draw Text and the second ahead of Draw Image. Update OSD comes last, and the nine
  // parameters together must produce exactly one packet.
  for (X_PARAMETER* p : std::initializer_list<X_PARAMETER*>{&x, &y, &text, &drawText, &imageX,
                                                            &imageY, &file, &drawImage, &update})
    EXPECT_TRUE(SUCCEEDED(parameters->put_Parameter(p)));
  parameters->Release();

  const std::vector<kr4test::ReceivedPacket> delivered = recorder->Packets(0);
  ASSERT_EQ(delivered.size(), 1u);
  const uint8_t* canvas = delivered[0].pointer;
  // Text and picture are there: some pixels are opaque, others transparent.
  const auto alpha = canvas + kAlpha;
  // The limits follow the high nibble that reaches the board: 0xF0 and above becomes 15, below
  // 0x10 becomes 0. Without both kinds, a blank or a completely filled canvas could pass the
  // comparison below.
  EXPECT_TRUE(std::any_of(alpha, alpha + 720 * 576, [](uint8_t a) { return a >= 0xF0; }));
  EXPECT_TRUE(std::any_of(alpha, alpha + 720 * 576, [](uint8_t a) { return a < 0x10; }));
  const std::vector<uint8_t> osdMemory = Board().osdMemory();
  ASSERT_GE(osdMemory.size(), variant::kOsdBufferBytes);
  EXPECT_EQ(CanvasMismatches(osdMemory, canvas, 576), 0u);
  EXPECT_TRUE(TrailerAfter(osdMemory, 25920));  // 1,036,900 bytes in all

  // Taken down from the outside in: streaming stops at both receivers, then the connections go,
  // then the OSD control is uninitialized and released. The canvas pointer is not used after this
  // point.
  control->Stop(0, nullptr);
  sink->Stop(0, nullptr);
  osd->DisconnectAll();
  osd->UnInitialize(nullptr);
  osd->Release();
  sink->Release();
}

}  // namespace
