// The OSD control component: text and images onto the canvas, command packets, delivery of
// the canvas and of the run state, and pictures that do not fit or do not hold what their
// headers promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "com/ptr.h"
#include "framework/scoped_bstr.h"
#include "framework/x_bool.h"
#include "framework/x_int.h"
#include "framework/x_text.h"
#include "gui/clipboard.h"
#include "host/tests/host_registry.h"
#include "stream_components/internal/osd_text.h"
#include "stream_components/osd_control.h"
#include "stream_components/tests/osd_fixture.h"

namespace {

using osd::kAlphaFieldBytes;
using osd::kAlphaOffset;
using osd::kCanvasWidth;
using osd::kFieldBytes;
using osd::kLineBytes;

// Ten 4-byte LONGs and 32 single bytes make 40 + 32 = 72 with no padding. The tests send this
// record as a packet's format, so the order of its fields matters as much as their size. Where
// LONG took 8 bytes the sum would be 112 and the assertion below would stop the build.
struct TextRecord {
  LONG lSize, lX, lY, lTextColor, lTextBgColor, lTextTspColor, lTextAlpha, lTextBgAlpha, lTextSize,
      lTextStyle;
  CHAR tcFontName[32];
};
static_assert(sizeof(TextRecord) == 72);

TextRecord Unchanged() {
  TextRecord record;
  // The fill runs from lSize through the ten LONGs in a row, setting each to -1, the value by
  // which a record leaves a parameter alone. The real size has to go into lSize after the fill, or
  // -1 would overwrite it.
  std::fill_n(&record.lSize, 10, -1);
  std::memset(record.tcFontName, 0, sizeof record.tcFontName);
  record.lSize = sizeof record;
  return record;
}

// A command packet: the record as its format and `data` as its bytes.
CStreamPacket* Command(const void* record, LONG recordSize, const std::string& data,
                       LONG discontinuity = 0) {
  // An empty string still gets a buffer of one byte, while the actual length set below says 0.
  auto* packet = new CStreamPacket(static_cast<LONG>(std::max<size_t>(data.size(), 1)), nullptr);
  BYTE* bytes = nullptr;
  packet->get_Pointer(&bytes);
  std::copy(data.begin(), data.end(), bytes);
  packet->put_ActualDataLength(static_cast<LONG>(data.size()));
  // With a recordSize of 0 the packet carries no format. The cast is there because put_Format
  // takes a pointer to non-const bytes.
  if (recordSize) packet->put_Format(static_cast<BYTE*>(const_cast<void*>(record)), recordSize);
  packet->put_DiscontinuityFlag(discontinuity);
  return packet;
}

// Joins a control to a sink on their streams 0, so a test can set parameters or send packets at
// one end and look at the canvas or at the sink's lists at the other.
class OsdControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(registry_.Result(), S_OK);
    ASSERT_EQ(Kr4CreateComObject<CKrOsdControl>(nullptr, IID_IBaseComponent,
                                                reinterpret_cast<void**>(&component_)),
              S_OK);
    ASSERT_EQ(Kr4CreateComObject<COsdSink>(nullptr, IID_IBaseComponent,
                                           reinterpret_cast<void**>(&sinkComponent_)),
              S_OK);
    // The casts hold because the objects were created as these very classes just above. The raw
    // pointers take no reference and are valid as long as the two smart pointers keep the objects.
    osd_ = static_cast<CKrOsdControl*>(component_.Get());
    sink_ = static_cast<COsdSink*>(sinkComponent_.Get());
    ASSERT_EQ(component_->Connect(0, sinkComponent_.Get(), 0), S_OK);
    ASSERT_EQ(component_->Initialize(nullptr), S_OK);
    parameters_.QueryFrom(component_.Get());
  }
  void TearDown() override {
    // gtest runs TearDown even when an assertion in SetUp failed, so component_ may still be null
    // here.
    if (component_) component_->UnInitialize(nullptr);
  }

  HRESULT Set(IxParameter* given) { return parameters_->put_ParameterByName(given); }
  HRESULT SetInt(const char16_t* name, LONG value) {
    // The parameter object lives on the stack for this one call and carries both the name that
    // selects the parameter and the new value.
    X_INT given(nullptr, name, nullptr, value, 0, 0, 0);
    return Set(&given);
  }
  HRESULT SetBool(const char16_t* name, LONG value) {
    X_BOOL given(nullptr, name, value, 0);
    return Set(&given);
  }
  HRESULT SetText(const char16_t* name, const std::string& text) {
    // Each char becomes one char16_t, which is right for ASCII texts and paths but would not
    // decode UTF-8.
    const std::u16string wide(text.begin(), text.end());
    X_TEXT given(nullptr, name, nullptr, 0, 0, {{0, wide.c_str()}});
    return Set(&given);
  }
  LONG Value(const char16_t* name) {
    Kr4ComPtr<IxParameter> found;
    const TestBstrLike bstr(name);
    // A name the control doesn't know gives -12345, so a misspelt name fails the comparison
    // instead of passing for a 0.
    if (parameters_->get_ParameterByName(bstr.text, &found) != S_OK) return -12345;
    return found->get_Value();
  }
  std::string Text(const char16_t* name) {
    Kr4ComPtr<IxParameter> found;
    const TestBstrLike bstr(name);
    if (parameters_->get_ParameterByName(bstr.text, &found) != S_OK) return "(none)";
    CScopedBstr text;
    found->get_Text(&text);
    // A null BSTR reads as the empty string; an unknown name has already returned "(none)" above,
    // so the two cases stay apart.
    const std::u16string wide = text ? std::u16string(text) : u"";
    return std::string(wide.begin(), wide.end());
  }
  // Takes over the caller's reference: the packet is released whatever Receive returned, so a test
  // can pass a new packet straight in and must not use it afterwards.
  HRESULT Send(IStreamPacket* packet) {
    const HRESULT hr = component_->Receive(0, packet);
    packet->Release();
    return hr;
  }

  // The canvas holds its even lines first and its odd lines kFieldBytes later, with four bytes for
  // two pixels: Cr, luma of the even pixel, Cb, luma of the odd one. Pixel (101, 103) is in the
  // second field, row 51, at byte 50 * 4 = 200 of that row, and its luma is byte 3 of the four.
  const BYTE* Pair(int x, int y) const {
    return osd_->Canvas() + (y % 2) * kFieldBytes + (y / 2) * kLineBytes + (x / 2) * 4;
  }
  // Alpha has one byte per pixel and lies behind the colour, split into even and odd lines in the
  // same way.
  BYTE Alpha(int x, int y) const {
    return osd_->Canvas()[kAlphaOffset + (y % 2) * kAlphaFieldBytes + (y / 2) * kCanvasWidth + x];
  }
  std::vector<BYTE> Snapshot() const {
    return {osd_->Canvas(), osd_->Canvas() + osd::kPictureBytes};
  }

  // Frees the name when the scope ends, so the early returns in Value and Text need no cleanup of
  // their own.
  struct TestBstrLike {
    explicit TestBstrLike(const char16_t* name) : text(SysAllocString(name)) {}
    ~TestBstrLike() { SysFreeString(text); }
    BSTR text;
  };

  HostObjectsRegistry registry_;
  Kr4ComPtr<IBaseComponent> component_, sinkComponent_;
  Kr4ComPtr<IBaseParameter> parameters_;
  CKrOsdControl* osd_ = nullptr;
  COsdSink* sink_ = nullptr;
};

TEST_F(OsdControl, DrawTextDrawsOnceAndReadsZeroAfter) {
  ASSERT_TRUE(SUCCEEDED(SetText(u"Text", "Hello")));
  ASSERT_EQ(Text(u"Text"), "Hello");
  const std::vector<BYTE> before = Snapshot();
  // The parameter works as a command: writing 1 draws at once, and it has gone back to 0 by the
  // time it is read.
  EXPECT_EQ(SetBool(u"Draw Text", 1), S_OK);
  EXPECT_EQ(Value(u"Draw Text"), 0);
  const std::vector<BYTE> drawn = Snapshot();
  EXPECT_NE(drawn, before);
  EXPECT_TRUE(sink_->deliveries.empty());  // drawing alone delivers nothing

  SetBool(u"Draw Text", 0);
  EXPECT_EQ(Snapshot(), drawn);

  // The next update delivers the changed area: the text box at (100, 100).
  EXPECT_EQ(SetBool(u"Update OSD", 1), S_OK);
  ASSERT_EQ(sink_->deliveries.size(), 1u);
  const RECT target = sink_->deliveries[0].target;
  EXPECT_EQ(target.left, 100);
  EXPECT_EQ(target.top, 100);
  // The delivered edges are rounded down to even numbers: a text 37 wide would end at 137,
  // delivered as 136.
  EXPECT_EQ(target.right, (100 + Value(u"Text Width")) & ~1);
  EXPECT_EQ(target.bottom, (100 + Value(u"Text Height")) & ~1);
}

TEST_F(OsdControl, TextBackgroundIsTransparentOrOpaqueAtItsAlpha) {
  // -1 stands for no background; 0x0000FF is red, since a COLORREF keeps red in its lowest byte.
  for (LONG background : {-1L, 0x0000FFL}) {
    SCOPED_TRACE(background);
    component_->UnInitialize(nullptr);
    ASSERT_EQ(component_->Initialize(nullptr), S_OK);
    SetInt(u"Text Alpha", 200);
    SetInt(u"Text Background Alpha", 60);
    SetInt(u"Text BgColor", background);
    SetText(u"Text", "W  W");
    ASSERT_EQ(SetBool(u"Draw Text", 1), S_OK);
    // Drops an odd last line from the count: a height of 19 is checked as 18.
    const int width = Value(u"Text Width"), height = Value(u"Text Height") / 2 * 2;
    ASSERT_GT(width, 0);
    // Sorts the pixels of the text box by alpha: untouched, text at 200, background at 60, and
    // values that are none of these, such as smoothed glyph edges.
    int clear = 0, text = 0, back = 0, other = 0;
    for (int y = 100; y < 100 + height; ++y) {
      for (int x = 100; x < 100 + width; ++x) {
        const int a = Alpha(x, y);
        (a == 0 ? clear : a == 200 ? text : a == 60 ? back : other)++;
      }
    }
    // Looks at one pixel to the left, one to the right and one below the box. Alpha is unsigned,
    // so the sum is 0 only if all three are.
    EXPECT_EQ(Alpha(99, 100) + Alpha(100 + width, 100) + Alpha(100, 99 + height + 1), 0);
    if (background == -1) {
      EXPECT_GT(clear, 0);  // between the glyphs
      EXPECT_EQ(back, 0);
      EXPECT_GT(text + other, 0);  // grey levels up to the text's alpha
    } else {
      // With a background colour each pixel of the box has one of the two alphas exactly, with no
      // levels between them.
      EXPECT_EQ(clear + other, 0);
      EXPECT_GT(text, 0);
      EXPECT_GT(back, 0);
      // 1225 * 255 / 4096 is 76 after integer division.
      EXPECT_EQ(Pair(100, 100)[1], (1225 * 255) / 4096);  // the red background's luma
    }
  }
}

TEST_F(OsdControl, CalculateTextDimentionsStoresTheExtent) {
  SetText(u"Text", "Extent");
  EXPECT_EQ(SetBool(u"Calculate Text Dimentions", 1), S_OK);
  SIZE extent{};
  // The expected size is measured with the control's own font, so the test doesn't depend on the
  // metrics of the fonts installed.
  ASSERT_TRUE(osd::MeasureText("Extent", osd_->Font(), &extent));
  EXPECT_GT(extent.cx, 0);
  EXPECT_EQ(Value(u"Text Width"), extent.cx);
  EXPECT_EQ(Value(u"Text Height"), extent.cy);
}

TEST_F(OsdControl, TextSizeFromARecordIsKeptAndTheRecordIsReadNoFurtherThanItsFields) {
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  TextRecord record = Unchanged();
  record.lTextSize = 5;
  // The name fills the field to its last byte (12 + 12 + 8 characters), and memcpy leaves out the
  // literal's terminator. A reader that looked for a zero would run past the end of the record.
  std::memcpy(record.tcFontName, "DejaVu Sans DejaVu Sans DejaVu S", 32);  // no terminator
  EXPECT_EQ(Send(Command(&record, sizeof record, "Hi")), S_OK);
  EXPECT_EQ(Value(u"Text Size"), 5);
  EXPECT_EQ(Text(u"Font"), "DejaVu Sans DejaVu Sans DejaVu S");
  LOGFONTA font{};
  ASSERT_NE(GetObjectA(osd_->Font(), sizeof font, &font), 0);
  // A negative lfHeight asks for a character height rather than a cell height in Windows fonts.
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_EQ(osd::FontHeight(5), -11);
  EXPECT_GT(Value(u"Text Width"), 0);  // the two bytes were drawn
}

TEST_F(OsdControl, RecordFieldsOfMinusOneKeepTheirParameters) {
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  SetInt(u"X", 50);
  SetInt(u"Y", 60);
  SetInt(u"Text Color", 0x123456);
  SetInt(u"BMP Alpha", 77);
  TextRecord text = Unchanged();
  // With no data bytes behind it the record only sets parameters.
  EXPECT_EQ(Send(Command(&text, sizeof text, "")), S_OK);
  EXPECT_EQ(Value(u"X"), 50);
  EXPECT_EQ(Value(u"Y"), 60);
  EXPECT_EQ(Value(u"Text Color"), 0x123456);
  // The test hasn't set the size, so 16 is the value the control starts with.
  EXPECT_EQ(Value(u"Text Size"), 16);
  text.lX = 10;
  text.lTextBgColor = -1;  // -1 is also "no background", but from a record it keeps the value
  EXPECT_EQ(Send(Command(&text, sizeof text, "")), S_OK);
  EXPECT_EQ(Value(u"X"), 10);
  EXPECT_EQ(Value(u"Text BgColor"), 0);

  // After the size come X, Y and alpha: -1 keeps X at 10, 30 replaces Y, and -1 keeps the alpha at
  // 77. The data bytes of an image command are the file name. The result of Send is left open, as
  // the parameters are what counts here.
  KLM_OSD_IMAGE_PARAMETERS image{sizeof image, -1, 30, -1, 1};
  Send(Command(&image, sizeof image, "none.png"));
  EXPECT_EQ(Value(u"X"), 10);
  EXPECT_EQ(Value(u"Y"), 30);
  EXPECT_EQ(Value(u"BMP Alpha"), 77);
  EXPECT_EQ(Text(u"File Name"), "none.png");
}

TEST_F(OsdControl, EmptyPacketClearsAndDeliversTwice) {
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  SetText(u"Text", "Gone");
  SetBool(u"Draw Text", 1);
  // This packet has neither a format nor data, which the control takes as the command to clear.
  EXPECT_EQ(Send(new CStreamPacket()), S_OK);
  ASSERT_EQ(sink_->deliveries.size(), 2u);
  for (const COsdSink::Delivery& delivery : sink_->deliveries) {
    EXPECT_EQ(delivery.head, (std::vector<std::uint8_t>{0xF0, 0xC0, 0x20, 0x30}));
    EXPECT_EQ(delivery.target.right, 720);
    EXPECT_EQ(delivery.target.bottom, 600);
  }
  const std::vector<BYTE> canvas = Snapshot();
  // Looks at alpha and not at colour, because a pixel with alpha 0 is invisible whatever its
  // colour. The last 51840 bytes of the snapshot are left out.
  EXPECT_TRUE(std::all_of(canvas.begin() + kAlphaOffset, canvas.end() - 51840,
                          [](BYTE a) { return a == 0; }));
  // Nothing is left to update.
  SetBool(u"Update OSD", 1);
  ASSERT_EQ(sink_->deliveries.size(), 3u);
  // An update with nothing changed still sends a packet, but its target rectangle is empty.
  EXPECT_EQ(sink_->deliveries[2].target.right, 0);
}

TEST_F(OsdControl, DiscontinuityFlagDeliversTheChangedArea) {
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  TextRecord record = Unchanged();
  record.lX = 200;
  record.lY = 300;
  // Without the flag a command draws and sends nothing on; the second packet, with the flag set,
  // brings the changed area to the sink.
  EXPECT_EQ(Send(Command(&record, sizeof record, "A")), S_OK);
  EXPECT_TRUE(sink_->deliveries.empty());
  EXPECT_EQ(Send(Command(&record, sizeof record, "B", 1)), S_OK);
  ASSERT_EQ(sink_->deliveries.size(), 1u);
  EXPECT_EQ(sink_->deliveries[0].target.left, 200);
  EXPECT_EQ(sink_->deliveries[0].target.top, 300);
}

TEST_F(OsdControl, RunStateReachesNotifyFormat) {
  component_->Start(0, nullptr);
  component_->Pause(0, nullptr);
  component_->Resume(0, nullptr);
  component_->Stop(0, nullptr);
  // The first number is 1 from Start until Stop and the second is 1 only while paused. The sink
  // would record {-1, -1} for a format of another size.
  const std::vector<std::pair<LONG, LONG>> expected = {{1, 0}, {1, 1}, {1, 0}, {0, 0}};
  EXPECT_EQ(sink_->states, expected);
}

// Pictures by ffmpeg with a red marker in the top-left corner, drawn at (100, 100).
struct ImageCase {
  const char* label;
  const char* name;
  const char* options;
  int alpha;  // expected on the canvas
};

// gtest finds this overload through the namespace of its argument and uses it to show the
// parameter; without it a failure would print the raw bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.label; }

class OsdImages : public OsdControl, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(OsdImages, CanvasHoldsFfmpegsPictureRightSideUp) {
  const ImageCase& c = GetParam();
  audio_test::TempDir dir;
  const std::string file = dir.Path(c.name);
  const audio_test::CommandResult made = audio_test::RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=s=200x100 -frames:v 1 -vf "
      "drawbox=x=0:y=0:w=4:h=4:color=red:t=fill,format=bgra,colorchannelmixer=aa=0.5 " +
      std::string(c.options) + " " + file);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The expected values come from ffmpeg decoding the same file, so the control's reader and
  // colour conversion are checked against separate code.
  const std::vector<std::uint8_t> yuv = FfmpegYuv444(file, 200, 100);
  ASSERT_FALSE(yuv.empty());

  SetInt(u"BMP Alpha", 200);
  SetText(u"File Name", file);
  ASSERT_EQ(SetBool(u"Draw Image", 1), S_OK);
  EXPECT_EQ(Value(u"Draw Image"), 0);
  const int plane = 200 * 100;
  int worst = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const BYTE* pair = Pair(100 + x, 100 + y);
      const int at = y * 200 + x;
      worst = std::max(worst, std::abs(pair[1 + 2 * (x % 2)] - yuv[at]));
      // Two neighbouring pixels share one Cb and one Cr, and these must match ffmpeg's values for
      // the even pixel rather than an average of both. In the ffmpeg buffer Cb starts at 20000 and
      // Cr at 40000.
      if (x % 2 == 0) {
        worst = std::max(worst, std::abs(pair[2] - yuv[plane + at]));
        worst = std::max(worst, std::abs(pair[0] - yuv[2 * plane + at]));
      }
      ASSERT_EQ(Alpha(100 + x, 100 + y), c.alpha) << x << "," << y;
    }
  }
  // One step of difference is allowed for rounding.
  EXPECT_LE(worst, 1);
  // These files usually store the bottom row first, so a reader that ignored this would put the
  // marker at the lower edge and leave a low Cr here.
  EXPECT_GT(Pair(100, 100)[0], 230);  // the marker's red is at the top
}

// The 24-bit BMP has no alpha of its own and takes the 200 from "BMP Alpha". The TGA keeps the
// alpha stored in its pixels, 0.5 * 255 rounded to 128, and ignores the parameter.
INSTANTIATE_TEST_SUITE_P(Files, OsdImages,
                         ::testing::Values(ImageCase{"Bmp", "t.bmp", "-pix_fmt bgr24", 200},
                                           ImageCase{"Tga", "t.tga", "-pix_fmt bgra -rle 0", 128}),
                         [](const auto& info) { return std::string(info.param.label); });

// Clipping: a 200 x 300 picture at the case's position; canaries on both sides of the canvas.
struct ClipCase {
  const char* name;
  int x, y;
  RECT written;  // the frame area expected to change, empty for none
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

// Calls the drawing function directly on memory the test owns, so it needs no component and can
// watch the bytes around the canvas.
class OsdClipping : public ::testing::TestWithParam<ClipCase> {};

TEST_P(OsdClipping, WritesOnlyTheVisiblePart) {
  const ClipCase& c = GetParam();
  constexpr size_t kGuard = 4096;
  constexpr size_t kCanvasBytes = kAlphaOffset + 2 * kAlphaFieldBytes;
  // A write up to 4096 bytes before or behind the canvas would change the 0xA5 pattern checked
  // after the drawing.
  std::vector<std::uint8_t> memory(kCanvasBytes + 2 * kGuard, 0xA5);
  std::uint8_t* canvas = memory.data() + kGuard;
  std::fill_n(canvas, kCanvasBytes, 0);
  osd::DibImage image;
  image.header = {sizeof(BITMAPINFOHEADER), 200, 300, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // A row of 200 pixels at 24 bits is 600 bytes, already a multiple of four, so the picture takes
  // 180000 bytes.
  image.pixels.assign(osd::DibRowBytes(image.header) * 300, 0x40);
  osd::BlitDib(canvas, image.header, image.pixels.data(), c.x, c.y, 77);

  EXPECT_TRUE(
      std::all_of(memory.begin(), memory.begin() + kGuard, [](int b) { return b == 0xA5; }));
  EXPECT_TRUE(std::all_of(memory.end() - kGuard, memory.end(), [](int b) { return b == 0xA5; }));
  // Starts inside out, so the first pixel found sets all four edges. Right and bottom are
  // exclusive, hence the + 1 below.
  RECT seen{720, 576, 0, 0};
  size_t count = 0;
  for (int y = 0; y < 576; ++y) {
    for (int x = 0; x < 720; ++x) {
      // The canvas began as zeros and the picture is drawn with alpha 77, so a nonzero alpha marks
      // a pixel that was written.
      if (!canvas[kAlphaOffset + (y % 2) * kAlphaFieldBytes + (y / 2) * kCanvasWidth + x]) continue;
      ++count;
      seen = {std::min<LONG>(seen.left, x), std::min<LONG>(seen.top, y),
              std::max<LONG>(seen.right, x + 1), std::max<LONG>(seen.bottom, y + 1)};
    }
  }
  const RECT& w = c.written;
  // An equal count together with equal edges proves a full rectangle with no holes: cut at the
  // right, 120 * 300 = 36000 pixels.
  EXPECT_EQ(count, size_t((w.right - w.left) * (w.bottom - w.top)));
  if (count) {
    EXPECT_EQ(seen.left, w.left);
    EXPECT_EQ(seen.top, w.top);
    EXPECT_EQ(seen.right, w.right);
    EXPECT_EQ(seen.bottom, w.bottom);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, OsdClipping,
    ::testing::Values(ClipCase{"LastLine", 100, 575, {100, 574, 300, 576}},
                      ClipCase{"CutAtTheRight", 600, 100, {600, 100, 720, 400}},
                      ClipCase{"LeftOfTheCanvas", -100, 100, {0, 100, 100, 400}},
                      ClipCase{"AboveTheCanvas", 100, -100, {100, 0, 300, 200}},
                      ClipCase{"BeyondTheRight", 720, 0, {}},
                      ClipCase{"BeyondTheBottom", 0, 576, {}}, ClipCase{"WhollyLeft", -300, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Picture files whose headers promise more than they hold, or nothing we draw.
std::vector<std::uint8_t> Bmp(int32_t width, int32_t height, uint32_t headerSize, size_t pixels) {
  // Writes the size fields as asked, while `pixels` alone decides how many bytes follow the
  // header. With a header of 12 bytes the fields from offset 26 on fall into the pixel bytes, so
  // `pixels` must leave room for them.
  std::vector<std::uint8_t> file(14 + headerSize + pixels, 0);
  const uint32_t offBits = 14 + headerSize;
  file[0] = 'B';
  file[1] = 'M';
  std::memcpy(&file[10], &offBits, 4);
  std::memcpy(&file[14], &headerSize, 4);
  std::memcpy(&file[18], &width, 4);
  std::memcpy(&file[22], &height, 4);
  file[26] = 1;
  file[28] = 24;
  return file;
}

std::vector<std::uint8_t> Tga(uint16_t width, uint16_t height, size_t pixels) {
  std::vector<std::uint8_t> file(18 + pixels, 0);
  // Type 2 is an uncompressed true-colour picture. Width, height and depth go to their places in
  // the 18-byte TGA header.
  file[2] = 2;
  std::memcpy(&file[12], &width, 2);
  std::memcpy(&file[14], &height, 2);
  file[16] = 32;
  return file;
}

struct BadFile {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class OsdBadFiles : public OsdControl, public ::testing::WithParamInterface<BadFile> {};

TEST_P(OsdBadFiles, AreRefusedAsInvalid) {
  audio_test::TempDir dir;
  const std::string path = dir.Path(GetParam().name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(GetParam().bytes.data()),
             static_cast<std::streamsize>(GetParam().bytes.size()));
  osd::DibImage image;
  // The file name's extension picks the reader, so a new case must end in .bmp or .tga.
  const bool bmp = path.ends_with(".bmp");
  EXPECT_EQ(bmp ? osd::ReadBmpFile(path, &image) : osd::ReadTgaFile(path, &image), E_INVALIDARG);
  // The same file is refused on three ways in: by the reader, by the direct draw call and by the
  // parameter. The draw calls would also deliver on success, so the empty list below shows that
  // they stopped before that.
  EXPECT_EQ(
      bmp ? osd_->DrawBmpFileAndDeliver(path, 0, 0, 255) : osd_->DrawTgaFileAndDeliver(path, 0, 0),
      E_INVALIDARG);
  SetText(u"File Name", path);
  EXPECT_EQ(SetBool(u"Draw Image", 1), E_INVALIDARG);
  EXPECT_TRUE(sink_->deliveries.empty());
}

INSTANTIATE_TEST_SUITE_P(Headers, OsdBadFiles,
                         ::testing::Values(BadFile{"truncated.bmp", Bmp(200, 100, 40, 600 * 50)},
                                           BadFile{"oversized.bmp",
                                                   Bmp(0x7FFFFFFF, 0x7FFFFFFF, 40, 4096)},
                                           BadFile{"wide.bmp", Bmp(0x40000000, 4, 40, 4096)},
                                           BadFile{"short_header.bmp", Bmp(20, 10, 12, 600)},
                                           BadFile{"top_down.bmp", Bmp(20, -10, 40, 600)},
                                           BadFile{"empty.bmp", Bmp(0, 10, 40, 600)},
                                           BadFile{"truncated.tga", Tga(200, 100, 200 * 50 * 4)},
                                           BadFile{"oversized.tga", Tga(65535, 65535, 4096)},
                                           BadFile{"empty.tga", Tga(0, 10, 4096)}),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in a test name, so
                           // the dot has to go.
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// A clipboard DIB is read within its memory block.
TEST_F(OsdControl, ClipboardPictureIsCheckedAgainstItsBlock) {
  BITMAPINFOHEADER header{sizeof header, 16, 8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  // A 16 x 8 picture at 32 bits needs 512 bytes: first one byte too few, then exactly enough. The
  // short block comes first because the later check for alpha 0 needs a canvas on which nothing
  // was drawn.
  for (size_t pixels : {size_t(16 * 8 * 4 - 1), size_t(16 * 8 * 4)}) {
    SCOPED_TRACE(pixels);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof header + pixels);
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(memory));
    std::memcpy(bytes, &header, sizeof header);
    std::fill_n(bytes + sizeof header, pixels, 0x99);
    GlobalUnlock(memory);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    // From here on the clipboard owns the block, so the test must not free it. Windows wants such
    // a block movable and unlocked.
    SetClipboardData(CF_DIB, memory);
    CloseClipboard();
    // With an empty file name "Draw Image" takes its picture from the clipboard.
    SetText(u"File Name", "");
    const bool whole = pixels == 16 * 8 * 4;
    EXPECT_EQ(SetBool(u"Draw Image", 1), whole ? S_OK : E_INVALIDARG);
    EXPECT_EQ(Alpha(100, 100), whole ? 0x99 : 0);
  }
}

}  // namespace
