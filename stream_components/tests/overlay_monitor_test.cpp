// The overlay monitor on board frames with chained packets, read back from the frame's luma:
// time codes in their three forms, caption bytes, the rate plot, the audio meter at three
// opacities, the logo, frames too small for the drawing, and one frame with everything on
// for a person to see.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "com/ptr.h"
#include "framework/klm_enums.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"
#include "framework/x_int.h"
#include "stream_components/overlay_monitor.h"
#include "stream_components/tests/monitor_fixture.h"
#include "stream_components/tests/osd_fixture.h"

namespace {

// The buffer holds one field after the other, so the first 288 lines are the first field. The
// tests measure the position of the drawing from the bottom of that field.
constexpr int kWidth = 720, kHeight = 576, kField = 288;

// A SMPTE time code in BCD: hh:mm:ss.ff.
std::vector<std::uint8_t> TimeCode(int h, int m, int s, int f) {
  // One digit per byte, units before tens, from frames up to hours: 12:34:56.21 becomes 1, 2, 6,
  // 5, 4, 3, 2, 1.
  return {std::uint8_t(f % 10), std::uint8_t(f / 10), std::uint8_t(s % 10), std::uint8_t(s / 10),
          std::uint8_t(m % 10), std::uint8_t(m / 10), std::uint8_t(h % 10), std::uint8_t(h / 10)};
}

class OverlayMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Kr4CreateComObject<COverlayMonitor>(nullptr, IID_IBaseComponent,
                                                  reinterpret_cast<void**>(&component_)),
              S_OK);
    monitor_ = static_cast<COverlayMonitor*>(component_.Get());
    parameters_.QueryFrom(component_.Get());
    ASSERT_EQ(component_->Initialize(nullptr), S_OK);
    ASSERT_EQ(component_->Start(0, nullptr), S_OK);
    // The tests need the bitmaps themselves: the glyphs to turn pixels back into text, the logo to
    // compare it pixel by pixel.
    ASSERT_TRUE(glyphs_.Load(monitor::kGlyphsResource));
    ASSERT_TRUE(logo_.Load(monitor::kLogoResource));
    // Each test starts with the meter off, so it sees just the drawing it switches on.
    SetBool(u"Audio Meter On", 0);
  }
  void TearDown() override { component_->UnInitialize(nullptr); }

  void SetBool(const char16_t* name, LONG value) {
    X_BOOL given(nullptr, name, value, 0);
    ASSERT_TRUE(SUCCEEDED(parameters_->put_ParameterByName(&given))) << "no parameter";
  }
  void AllOn() {
    ASSERT_EQ(monitor_->put_LogoOn(1), S_OK);
    for (const char16_t* name : {u"Audio Meter On", u"Closed Caption On", u"VITC Time Code On",
                                 u"LTC Time Code On", u"Rate Display On"})
      SetBool(name, 1);
  }
  void SetInt(const char16_t* name, LONG value) {
    X_INT given(nullptr, name, nullptr, value, 0, 0, 0);
    ASSERT_TRUE(SUCCEEDED(parameters_->put_ParameterByName(&given)));
  }
  void SetFormat(const char16_t* name, LONG value) {
    X_ENUM given(nullptr, name, nullptr, value, 0, {{value, u"?"}});
    ASSERT_TRUE(SUCCEEDED(parameters_->put_ParameterByName(&given)));
  }
  // Sends the frame with the chained packets (the frame keeps them) and returns its bytes.
  std::vector<std::uint8_t> Draw(CStreamPacket* frame,
                                 const std::vector<IStreamPacket*>& chain = {}, int width = kWidth,
                                 int height = kHeight) {
    for (IStreamPacket* packet : chain) frame->add_ChainedPacket(packet);
    EXPECT_EQ(component_->Receive(0, frame), S_OK);
    BYTE* data = nullptr;
    frame->get_Pointer(&data);
    // Two bytes per pixel, so width and height must be those the frame was made with. The copy has
    // to come before the Release, which gives up the test's reference to the frame.
    std::vector<std::uint8_t> bytes(data, data + 2 * std::size_t(width) * height);
    frame->Release();
    return bytes;
  }
  void SendEncoded(LONG size) {
    CStreamPacket* packet = MakeDataPacket(0, {});
    // Claims a length with no such data behind it. That is enough because the plot needs the size
    // of an encoded packet and not its contents.
    packet->put_ActualDataLength(size);
    EXPECT_EQ(component_->Receive(100, packet), S_OK);
    packet->Release();
  }
  void SendAudio(std::int16_t left, std::int16_t right, int frames = 4, WORD blockAlign = 4) {
    std::vector<std::uint8_t> bytes(std::size_t(frames) * 4);
    for (int f = 0; f < frames; ++f) {
      std::memcpy(&bytes[f * 4], &left, 2);
      std::memcpy(&bytes[f * 4 + 2], &right, 2);
    }
    CStreamPacket* packet = MakeDataPacket(0, bytes);
    std::uint8_t format[20] = {1, 0, 2, 0, 0x80, 0xBB, 0, 0};
    // Offset 12 is the place of nBlockAlign in a WAVEFORMATEX.
    std::memcpy(format + 12, &blockAlign, 2);
    packet->put_Format(format, sizeof format);
    EXPECT_EQ(component_->Receive(1, packet), S_OK);
    packet->Release();
  }
  std::string Read(const std::vector<std::uint8_t>& frame, int x, int y, int count,
                   int width = kWidth) {
    return ReadGlyphs(glyphs_, frame.data(), width, x, y, count);
  }
  // A board line is made of groups of 16 pixels, each with 16 luma bytes followed by 16 chroma
  // bytes. Pixel 20 is the fifth of the second group, at byte 32 + 4 = 36 of its line.
  static BYTE Luma(const std::vector<std::uint8_t>& frame, int x, int y, int width = kWidth) {
    return frame[std::size_t(y) * 2 * width + x / 16 * 32 + x % 16];
  }

  Kr4ComPtr<IBaseComponent> component_;
  Kr4ComPtr<IBaseParameter> parameters_;
  COverlayMonitor* monitor_ = nullptr;
  monitor::ResourceBitmap glyphs_, logo_;
};

struct TimeCodeCase {
  const char* name;
  LONG format;
  std::vector<std::uint8_t> vitc;  // empty: no packet chained
  LONGLONG start, mediaStart;
  const char* shown;
};

TEST_F(OverlayMonitor, TimeCodesShowTheirFormats) {
  // Format 2 shows the chained packet and falls back to dashes if it is absent, shorter than a
  // time code or filled with 0xFF at the start. Format 0 shows the media start as a frame number.
  // Format 1 shows the start time in units of 100 ns: 37234000000 is 3723.4 seconds, or
  // 01:02:03:4.
  const TimeCodeCase cases[] = {
      {"no time-code packet", 2, {}, 0, 0, " --:--:--.-- "},
      {"BCD value", 2, TimeCode(12, 34, 56, 21), 0, 0, " 12:34:56.21 "},
      {"unset time code", 2, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, 0, 0, " --:--:--.-- "},
      {"short packet", 2, {0x01, 0x02}, 0, 0, " --:--:--.-- "},
      {"frames", 0, {}, 0, 1234, " 00001234 * "},
      {"time", 1, {}, 37234000000LL, 0, " 01:02:03:4 "},
  };
  SetBool(u"VITC Time Code On", 1);
  for (const TimeCodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetFormat(u"VITC TimeCode Format", c.format);
    std::vector<IStreamPacket*> chain;
    if (!c.vitc.empty()) chain.push_back(MakeDataPacket(FID_TIMECODE_VITC_RAW, c.vitc));
    const auto frame =
        Draw(MakeBoardFrame(kWidth, kHeight, c.start, c.start + 400000, c.mediaStart), chain);
    // The frame held references of its own and has already gone; these are the ones the test got
    // when it made the packets.
    for (IStreamPacket* packet : chain) packet->Release();
    EXPECT_EQ(Read(frame, 16, kField - 32, int(std::strlen(c.shown))), c.shown);
  }
}

TEST_F(OverlayMonitor, LtcAndVitcKeepTheirFirstPacketsAndReleaseTheRest) {
  SetBool(u"VITC Time Code On", 1);
  SetFormat(u"VITC TimeCode Format", 2);
  SetBool(u"LTC Time Code On", 1);
  SetFormat(u"LTC TimeCode Format", 2);
  CStreamPacket* first = MakeDataPacket(FID_TIMECODE_VITC_RAW, TimeCode(1, 2, 3, 4));
  CStreamPacket* second = MakeDataPacket(FID_TIMECODE_VITC_RAW, TimeCode(9, 9, 9, 9));
  CStreamPacket* ltc = MakeDataPacket(FID_TIMECODE_LTC_RAW, TimeCode(23, 59, 58, 24));
  CStreamPacket* other = MakeDataPacket(0x123456, {1, 2, 3});
  // The unrelated packet stands in front, so the monitor has to look past it, and of the two VITC
  // packets the earlier one in the chain must win.
  const std::vector<IStreamPacket*> chain{other, first, second, ltc};
  // The frame is small and progressive: the field is the whole frame.
  const auto frame = Draw(MakeBoardFrame(352, 240), chain, 352, 240);
  EXPECT_EQ(Read(frame, 16, 240 - 32, 13, 352), " 01:02:03.04 ");
  EXPECT_EQ(Read(frame, 144, 240 - 32, 13, 352), " 23:59:58.24 ");
  // The frame is gone and the monitor holds none of them: ours is the last reference.
  for (IStreamPacket* packet : chain) EXPECT_EQ(packet->Release(), 0u);
}

TEST_F(OverlayMonitor, CaptionShowsItsFirstTwoBytes) {
  SetBool(u"Closed Caption On", 1);
  CStreamPacket* caption = MakeDataPacket(FID_CLOSED_CAPTION_RAW, {0x14, 0x2C, 0x99});
  EXPECT_EQ(Read(Draw(MakeBoardFrame(kWidth, kHeight), {caption}), 16, kField - 64, 6), " 142C ");
  caption->Release();
  // A frame without a caption packet shows dashes, so the bytes of the frame before are not
  // carried over.
  EXPECT_EQ(Read(Draw(MakeBoardFrame(kWidth, kHeight)), 16, kField - 64, 6), " ---- ");
}

TEST_F(OverlayMonitor, RatePlotPutsEachSizeAtItsHeight) {
  SetBool(u"Rate Display On", 1);
  // The height in lines is the packet size divided by this scale: 1000 / 100 puts the point 10
  // lines up.
  SetInt(u"Rate Display Scale", 100);
  SendEncoded(2000000000);  // column 2: far above the field, stays on the top line
  SendEncoded(0);           // column 1: the bottom line
  SendEncoded(10 * 100);    // column 0, the newest: 10 lines above the bottom line
  const auto frame = Draw(MakeBoardFrame(kWidth, kHeight));
  // The plot inverts the luma beneath it, so a point on the frame's black of 16 reads 239.
  EXPECT_EQ(Luma(frame, 0, kField - 1 - 10), 255 - 16);
  // Still black, because a column gets a single point and not a bar from the bottom line up.
  EXPECT_EQ(Luma(frame, 0, kField - 1), 16);
  EXPECT_EQ(Luma(frame, 1, kField - 1), 255 - 16);
  EXPECT_EQ(Luma(frame, 2, 0), 255 - 16);
  EXPECT_EQ(Luma(frame, 2, kField - 1), 16);
  // Columns without a packet yet plot size 0.
  EXPECT_EQ(Luma(frame, kWidth - 1, kField - 1), 255 - 16);
}

// The expected bytes for one setting. The value works as an opacity: 0 leaves the frame's 16 and
// 128 as they are and 100 gives the full 255 and 0. At 50 the luma is (16 * 50 + 255 * 50) / 100 =
// 135 and the Cb is 128 * 50 / 100 = 64.
struct MeterCase {
  LONG transparency;
  BYTE barLuma, barCb, markLuma;
};

TEST_F(OverlayMonitor, AudioMeterBlendsByItsTransparency) {
  SetBool(u"Audio Meter On", 1);
  // Left at full scale, right at half.
  SendAudio(-32767, 16384);
  const int rows = kField - 32, x0 = kWidth - 32, bottom = kField - 17;
  const MeterCase cases[] = {{0, 16, 128, 16}, {50, 135, 64, 135}, {100, 255, 0, 255}};
  for (const MeterCase& c : cases) {
    SCOPED_TRACE(c.transparency);
    SetInt(u"Audio Meter Transparency", c.transparency);
    // The audio was sent once, before the loop, so all three frames draw the same held level.
    const auto frame = Draw(MakeBoardFrame(kWidth, kHeight));
    // x0 is 688, a multiple of 16, so this points to the start of a group: luma from byte 0 and
    // chroma from byte 16, Cb first.
    const BYTE* group = &frame[std::size_t(bottom) * 2 * kWidth + x0 / 16 * 32];
    EXPECT_EQ(group[0], c.barLuma);
    EXPECT_EQ(group[16], c.barCb);
    EXPECT_EQ(group[6], c.markLuma) << "the scale mark of row 0";
    // The left bar reaches the top row; the right one stops half way, past its held row.
    const int half = 16384 * rows / 32767;
    const LONG t = c.transparency;
    // The top rows have a colour with luma 128: at 50 it blends to (16 * 50 + 128 * 50) / 100 =
    // 72.
    EXPECT_EQ(Luma(frame, x0, bottom - (rows - 1)), t ? (16 * (100 - t) + 128 * t) / 100 : 16)
        << "the top rows' colour";
    EXPECT_EQ(Luma(frame, x0 + 8, bottom - half), c.barLuma) << "held height";
    EXPECT_EQ(Luma(frame, x0 + 8, bottom - half - 1), 16);
  }
}

TEST_F(OverlayMonitor, LogoIsTheInvertedBitmap) {
  ASSERT_EQ(monitor_->put_LogoOn(1), S_OK);
  const auto frame = Draw(MakeBoardFrame(kWidth, kHeight));
  ASSERT_EQ(logo_.Width(), 46);
  ASSERT_EQ(logo_.Height(), 23);
  // The logo starts at pixel (16, 16), and each of its luma values is 255 minus the bitmap's.
  for (int row = 0; row < 23; ++row)
    for (int c = 0; c < 46; ++c)
      ASSERT_EQ(Luma(frame, 16 + c, 16 + row), 255 - logo_.Row(row)[c]) << c << "," << row;
  EXPECT_EQ(frame[16 * 2 * kWidth + 16], 128) << "chroma is untouched";
}

// Everything on in frames too small for it: nothing is written outside the frame (the
// packets' buffers end where the frame does; AddressSanitizer watches), and a frame with
// fewer bytes than its format promises is left alone.
TEST_F(OverlayMonitor, DrawingStaysInsideTheFrame) {
  AllOn();
  SetInt(u"Audio Meter Transparency", 100);
  SendAudio(32767, 32767);
  SendEncoded(1 << 30);
  // These sizes are narrower than the logo or lower than the distances at which the text and the
  // meter are placed, so positions counted back from the right or bottom edge can fall outside the
  // frame.
  for (auto [width, height] : {std::pair{16, 20}, {24, 48}, {64, 40}, {720, 30}, {8, 600}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Draw(MakeBoardFrame(width, height), {}, width, height);
  }
  CStreamPacket* shortFrame = MakeBoardFrame(kWidth, kHeight);
  // The format promises 829440 bytes and the packet now claims one fewer, although the buffer is
  // whole. That lets the test compare all of it before and after.
  shortFrame->put_ActualDataLength(2 * kWidth * kHeight - 1);
  BYTE* data = nullptr;
  shortFrame->get_Pointer(&data);
  const std::vector<std::uint8_t> before(data, data + 2 * kWidth * kHeight);
  EXPECT_EQ(Draw(shortFrame), before);
}

TEST_F(OverlayMonitor, EverythingOnGoesToPngThroughFfmpeg) {
  AllOn();
  SetFormat(u"VITC TimeCode Format", 2);
  SetFormat(u"LTC TimeCode Format", 1);
  SetInt(u"Rate Display Scale", 10);
  SendAudio(30000, 12000);
  // One packet for each of the 720 columns. The sizes run from 1500 to at most 2699, which at
  // scale 10 is 150 to 269 lines and stays within the field of 288.
  for (int i = 0; i < 720; ++i) SendEncoded(1500 + (i * 37) % 1200);
  CStreamPacket* vitc = MakeDataPacket(FID_TIMECODE_VITC_RAW, TimeCode(10, 20, 30, 12));
  CStreamPacket* caption = MakeDataPacket(FID_CLOSED_CAPTION_RAW, {0x94, 0x2C});
  const auto frame =
      Draw(MakeBoardFrame(kWidth, kHeight, 37234000000LL, 37234400000LL, 42), {vitc, caption});
  vitc->Release();
  caption->Release();

  audio_test::TempDir dir;
  // ffmpeg has no name for the board's grouped layout, so the frame is first rearranged into
  // packed YUY2.
  audio_test::WriteFile(dir.Path("frame.yuv"), BoardToYuy2(frame.data(), kWidth, kHeight));
  const audio_test::CommandResult made =
      audio_test::RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 720x576 -i " +
                             dir.Path("frame.yuv") + " " + dir.Path("overlay.png"));
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // Set this variable to a path to keep a copy of the picture; the temporary directory is gone
  // after the test.
  if (const char* keep = std::getenv("KR4_KEEP_PICTURES"))
    audio_test::RunCommand("cp " + dir.Path("overlay.png") + " " + keep);
  // ffmpeg reads the picture back with the logo's darkest pixel and the text where they were.
  const std::vector<std::uint8_t> planes = FfmpegYuv444(dir.Path("overlay.png"), kWidth, kHeight);
  ASSERT_EQ(planes.size(), 3u * kWidth * kHeight);
  // ffmpeg gives full-range luma: 16 .. 235 of the frame spread over 0 .. 255.
  const auto lumaAt = [&](int x, int y) { return int(planes[std::size_t(y) * kWidth + x]); };
  // Values outside 16 .. 235 are clamped: 235 gives 255, and so does 239, while 0 gives 0 instead
  // of -18.
  const auto full = [](int y) { return std::clamp((y - 16) * 255 / 219, 0, 255); };
  // The tolerance of 3 leaves room for the rounding on the way through PNG, which stores RGB, and
  // back.
  EXPECT_NEAR(lumaAt(16 + 30, 16 + 1), full(255 - logo_.Row(1)[30]), 3) << "the logo's frame";
  EXPECT_NEAR(lumaAt(16 + 30, 16 + 4), full(255 - logo_.Row(4)[30]), 3) << "the logo's plate";
  EXPECT_NEAR(lumaAt(16, kField - 32 + 8), full(0), 3) << "the time code's background";
  EXPECT_NEAR(lumaAt(200, 400), full(16), 3);
}

}  // namespace
