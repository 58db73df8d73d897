// The image encoder on board pictures: the BMP file and format block of a grab, the pool's one
// packet held through get_LastPacket, the clipboard's copy, a larger image during a run, rows
// padded for widths that are not multiples of 4, and packets that are not pictures skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "com/object.h"
#include "com/ptr.h"
#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "gui/clipboard.h"
#include "gui/types.h"
#include "host/tests/host_registry.h"
#include "stream_components/image_encoder.h"
#include "stream_components/still_image/tests/still_test_helpers.h"

namespace {

using stillimg::testing::Bytes;

// Copies the four bytes because BMP fields lie at unaligned offsets such as 2. The value comes out
// in the machine's byte order, which matches the file's on a little-endian one. The caller must
// make sure that at + 4 lies within the bytes.
std::uint32_t Read32(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Keeps what reaches it: each packet's payload, format block and media start.
class CImageSink : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CImageSink)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  struct Image {
    Bytes file, format;
    LONGLONG mediaStart = 0;
  };

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  // Copies the bytes and takes no reference to the packet. Holding one would keep the encoder's
  // single pool packet busy and make the next frame fail.
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override {
    BYTE *data = nullptr, *format = nullptr;
    LONG length = 0, formatSize = 0;
    packet->get_Pointer(&data);
    packet->get_ActualDataLength(&length);
    packet->get_Format(&format);
    packet->get_FormatSize(&formatSize);
    Image image{Bytes(data, data + length), Bytes(format, format + formatSize)};
    packet->get_MediaTime(&image.mediaStart, nullptr);
    images.push_back(std::move(image));
    return S_OK;
  }
  std::vector<Image> images;
};

// A board picture packet as the device control delivers it: the 112-byte video format with its
// bitmap header at byte 72, and media times counting frames.
IStreamPacket* BoardPacket(const Bytes& picture, int width, int height, LONGLONG frame,
                           LONG formatSize = 112) {
  // The caller owns the reference the new packet starts with and must release it after sending.
  auto* packet = new CStreamPacket(static_cast<LONG>(picture.size()), nullptr);
  BYTE* data = nullptr;
  packet->get_Pointer(&data);
  // An empty picture has no bytes to copy, and its data() may be null, which memcpy must not be
  // given.
  if (!picture.empty()) std::memcpy(data, picture.data(), picture.size());
  packet->put_ActualDataLength(static_cast<LONG>(picture.size()));
  BYTE format[112] = {};
  // Describes 16 bits a pixel, so a 720 x 576 picture gives an image size of 829440 bytes. The
  // header always follows width and height, even when the picture passed in is shorter, which lets
  // a case make the two disagree.
  BITMAPINFOHEADER bitmap = {40, width, height, 1, 16, 0, std::uint32_t(2 * width * height),
                             0,  0,     0,      0};
  // The 40-byte header ends exactly at byte 112, so a formatSize of 100 cuts it off before its
  // end.
  std::memcpy(format + 72, &bitmap, sizeof bitmap);
  packet->put_Format(format, formatSize);
  // Each frame lasts 400000 time units, while media time advances by one: frame 100 starts at
  // 40000000 and has media times 100 to 101.
  LONGLONG start = frame * 400000, stop = start + 400000, mediaStop = frame + 1;
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&frame, &mediaStop);
  return packet;
}

class ImageEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(registry_.Result(), S_OK);
    ASSERT_EQ(Kr4CreateComObject<CImageEncoder>(nullptr, IID_IBaseComponent,
                                                reinterpret_cast<void**>(&encoder_)),
              S_OK);
    ASSERT_EQ(Kr4CreateComObject<CImageSink>(nullptr, IID_IBaseComponent,
                                             reinterpret_cast<void**>(&sinkHolder_)),
              S_OK);
    // The tests read the images through the concrete class. This pointer owns nothing; sinkHolder_
    // keeps the object alive.
    sink_ = static_cast<CImageSink*>(sinkHolder_.Get());
    images_.QueryFrom(encoder_.Get());
    ASSERT_EQ(encoder_->Initialize(nullptr), S_OK);
    ASSERT_EQ(encoder_->Connect(0, sinkHolder_.Get(), 0), S_OK);
  }
  void TearDown() override {
    // The tests leave their run going, so it is ended here, before the sink is disconnected and
    // the encoder uninitialized.
    encoder_->Stop(0, nullptr);
    encoder_->DisconnectAll();
    encoder_->UnInitialize(nullptr);
  }

  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the old
  // value.
  void Set(const char16_t* name, LONG value) {
    Kr4ComPtr<IBaseParameter> parameters;
    parameters.QueryFrom(encoder_.Get());
    Kr4ComPtr<IxParameter> found;
    ASSERT_EQ(parameters->get_ParameterByName(TestBstr(name), &found), S_OK);
    found->put_Value(value);
  }
  // A flat grey board picture of width x height, sent as frame `frame`.
  HRESULT Send(int width, int height, LONGLONG frame, int luma = 120) {
    // Everything starts as 128, neutral chroma; the loop then overwrites the luma. The board
    // stores 16 pixels as 32 bytes, 16 of luma and then 16 of chroma, so 720 x 576 has 25920 such
    // groups.
    Bytes picture(2 * width * height, 128);
    for (int i = 0; i < width * height / 16; ++i)
      std::fill_n(picture.begin() + 32 * i, 16, static_cast<std::uint8_t>(luma));
    IStreamPacket* packet = BoardPacket(picture, width, height, frame);
    const HRESULT hr = encoder_->Receive(0, packet);
    packet->Release();
    return hr;
  }

  // Declared first and so destroyed last, after the pointers below have released the encoder and
  // the sink.
  HostObjectsRegistry registry_;
  Kr4ComPtr<IBaseComponent> encoder_, sinkHolder_;
  Kr4ComPtr<IImageEncoder> images_;
  CImageSink* sink_ = nullptr;
};

TEST_F(ImageEncoderTest, DefaultGrabIsA720x540BmpWithTheSourceFormatRewritten) {
  LONG size = 0;
  EXPECT_EQ(images_->get_PacketSize(&size), S_OK);
  // 720 x 540 x 3 = 1166400 bytes of pixels plus 66. The file itself needs only 54 bytes of
  // headers, so it is 12 bytes shorter than the packet.
  EXPECT_EQ(size, 1166466);
  EXPECT_EQ(images_->get_PacketSize(nullptr), E_FAIL);
  ASSERT_EQ(encoder_->Start(0, nullptr), S_OK);
  ASSERT_EQ(Send(720, 576, 100), S_OK);
  ASSERT_EQ(sink_->images.size(), 1u);
  const CImageSink::Image& image = sink_->images[0];
  ASSERT_EQ(image.file.size(), 1166454u);
  EXPECT_EQ(image.file[0], 'B');
  EXPECT_EQ(image.file[1], 'M');
  EXPECT_EQ(Read32(image.file, 2), 1166454u);
  EXPECT_EQ(Read32(image.file, 10), 54u);
  ASSERT_EQ(image.format.size(), 112u);
  // The bitmap header in the format block, at 72, must equal the one in the file, which follows
  // the 14-byte file header.
  EXPECT_EQ(std::memcmp(image.format.data() + 72, image.file.data() + 14, 40), 0);
  EXPECT_EQ(Read32(image.format, 76), 720u);
  EXPECT_EQ(Read32(image.format, 80), 540u);
  // This word holds the plane count in its low half and the bit count in its high half, hence the
  // shift.
  EXPECT_EQ(Read32(image.format, 84) >> 16, 24u);  // biBitCount
  EXPECT_EQ(Read32(image.format, 92), 720u * 540 * 3);
  EXPECT_EQ(image.mediaStart, 100);
  // Flat grey stays flat grey through conversion and scaling.
  EXPECT_EQ(image.file[54], 120);
  // Rows of 720 x 3 = 2160 bytes need no padding, so the last byte of the file belongs to a pixel.
  EXPECT_EQ(image.file.back(), 120);
}

TEST_F(ImageEncoderTest, AHeldLastPacketSkipsTheNextFrame) {
  ASSERT_EQ(encoder_->Start(0, nullptr), S_OK);
  ASSERT_EQ(Send(720, 576, 0, 50), S_OK);
  IStreamPacket* held = nullptr;
  // The test now holds a reference to the only packet of the pool. Until it is released the
  // encoder has nothing to write the next image into.
  ASSERT_EQ(images_->get_LastPacket(&held), S_OK);
  ASSERT_NE(held, nullptr);
  BYTE* data = nullptr;
  held->get_Pointer(&data);
  EXPECT_EQ(std::memcmp(data, sink_->images[0].file.data(), sink_->images[0].file.size()), 0);
  IStreamPacket* second = nullptr;
  // The last packet is not handed out a second time while it is held; the call fails and the out
  // pointer stays null.
  EXPECT_EQ(images_->get_LastPacket(&second), E_FAIL);
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(FAILED(Send(720, 576, 1)));
  EXPECT_EQ(sink_->images.size(), 1u);
  // Gives the packet back to the pool, so that frame 2 gets through where frame 1 failed.
  held->Release();
  EXPECT_EQ(Send(720, 576, 2), S_OK);
  EXPECT_EQ(sink_->images.size(), 2u);
}

TEST_F(ImageEncoderTest, TheClipboardHoldsTheFilesHeaderAndRows) {
  Set(u"Copy To Clipboard", 1);
  ASSERT_EQ(encoder_->Start(0, nullptr), S_OK);
  ASSERT_EQ(Send(352, 288, 0, 90), S_OK);
  ASSERT_EQ(sink_->images.size(), 1u);
  const Bytes& file = sink_->images[0].file;
  ASSERT_TRUE(OpenClipboard(0));
  HANDLE dib = GetClipboardData(CF_DIB);
  ASSERT_NE(dib, HANDLE(0));
  const auto* copy = static_cast<const std::uint8_t*>(GlobalLock(dib));
  ASSERT_NE(copy, nullptr);
  // A CF_DIB block starts at the bitmap header, so it lacks the 14 bytes of the file header.
  ASSERT_EQ(GlobalSize(dib), file.size() - 14);
  EXPECT_EQ(Bytes(copy, copy + file.size() - 14), Bytes(file.begin() + 14, file.end()));
  // Unlocked before the clipboard is emptied, because emptying frees the block that copy points
  // into.
  GlobalUnlock(dib);
  EmptyClipboard();
  CloseClipboard();
}

// The pool's packet was made for 720 x 560 lines of pixels, which a 720 x 560 file with its
// headers outgrows: the pool is made again rather than written past.
TEST_F(ImageEncoderTest, ImageHeightRaisedByTwentyDuringARunGetsALargerPacket) {
  ASSERT_EQ(encoder_->Start(0, nullptr), S_OK);
  ASSERT_EQ(Send(720, 576, 0), S_OK);
  Set(u"Image Height", 560);
  ASSERT_EQ(Send(720, 576, 1), S_OK);
  ASSERT_EQ(sink_->images.size(), 2u);
  // 1209600 bytes of pixels and 54 of headers make 1209654.
  EXPECT_EQ(sink_->images[1].file.size(), 54u + 720 * 560 * 3);
  EXPECT_EQ(Read32(sink_->images[1].file, 22), 560u);
  EXPECT_EQ(sink_->images[1].file.back(), 120);
}

TEST_F(ImageEncoderTest, WidthsNotMultiplesOfFourGetPaddedRowsThatFfmpegReads) {
  // A row of 718 x 3 = 2154 bytes is rounded up to the next multiple of 4, 2156, which leaves two
  // bytes of padding.
  constexpr int kWidth = 718, kHeight = 100, kPadded = 2156;
  Set(u"Image Width", kWidth);
  Set(u"Image Height", kHeight);
  LONG size = 0;
  images_->get_PacketSize(&size);
  EXPECT_EQ(size, kPadded * kHeight + 66);
  ASSERT_EQ(encoder_->Start(0, nullptr), S_OK);
  // Luma that changes along and down the picture, so a misread row shows.
  Bytes picture(2 * 352 * 288, 128);
  // A line takes 704 bytes. Pixel 20 lies in the second group, at 32 + 4 = 36, and the chroma
  // between the luma runs stays 128.
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x) picture[2 * 352 * y + 32 * (x / 16) + x % 16] = (3 * x + y) & 255;
  IStreamPacket* packet = BoardPacket(picture, 352, 288, 0);
  ASSERT_EQ(encoder_->Receive(0, packet), S_OK);
  packet->Release();
  ASSERT_EQ(sink_->images.size(), 1u);
  const Bytes& file = sink_->images[0].file;
  ASSERT_EQ(file.size(), 54u + kPadded * kHeight);
  EXPECT_EQ(Read32(file, 2), file.size());
  // The image size in the header counts the padding too: 2156 x 100 = 215600.
  EXPECT_EQ(Read32(file, 34), std::uint32_t(kPadded * kHeight));

  audio_test::TempDir dir;
  stillimg::testing::WriteBytes(dir.Path("padded.bmp"), file);
  ASSERT_TRUE(stillimg::testing::Ffmpeg("-i " + dir.Path("padded.bmp") +
                                        " -f rawvideo -pix_fmt bgr24 " + dir.Path("read.bgr")));
  const Bytes read = stillimg::testing::ReadBytes(dir.Path("read.bgr"));
  ASSERT_EQ(read.size(), 3u * kWidth * kHeight);
  bool same = true;
  // BMP rows run from the bottom up and ffmpeg's output from the top down without padding. Row 0
  // of the output is therefore compared with file row 99, at 54 + 2156 x 99 = 213498, and only
  // over its 2154 pixel bytes.
  for (int t = 0; t < kHeight; ++t)
    same &= std::equal(read.begin() + 3 * kWidth * t, read.begin() + 3 * kWidth * (t + 1),
                       file.begin() + 54 + kPadded * (kHeight - 1 - t));
  EXPECT_TRUE(same);
}

// dataBytes is kept apart from width and height so that a packet can hold less than its header
// promises, by as little as one byte.
struct SkippedCase {
  const char* name;
  int width, height, dataBytes;
  LONG formatSize;
};

// None of these is a board picture the encoder can read whole.
const SkippedCase kSkipped[] = {
    {"no_data", 720, 576, 0, 112},
    {"wider_than_720", 736, 576, 2 * 736 * 576, 112},
    {"taller_than_600", 720, 608, 2 * 720 * 608, 112},
    {"width_not_in_blocks_of_16", 712, 576, 2 * 712 * 576, 112},
    {"format_under_112_bytes", 720, 576, 2 * 720 * 576, 100},
    {"data_under_2_x_width_x_height", 720, 576, 2 * 720 * 576 - 1, 112},
};

class ImageEncoderSkips : public ImageEncoderTest,
                          public ::testing::WithParamInterface<SkippedCase> {};

TEST_P(ImageEncoderSkips, PacketsThatAreNotWholePicturesAreSkipped) {
  const SkippedCase& c = GetParam();
  ASSERT_EQ(encoder_->Start(0, nullptr), S_OK);
  IStreamPacket* packet = BoardPacket(Bytes(c.dataBytes, 16), c.width, c.height, 0, c.formatSize);
  // A skipped packet is no failure: the encoder returns S_OK and passes nothing on, so the run
  // continues.
  EXPECT_EQ(encoder_->Receive(0, packet), S_OK);
  packet->Release();
  EXPECT_TRUE(sink_->images.empty());
  // The next picture is still the run's first grab.
  EXPECT_EQ(Send(720, 576, 5), S_OK);
  EXPECT_EQ(sink_->images.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Packets, ImageEncoderSkips, ::testing::ValuesIn(kSkipped),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
