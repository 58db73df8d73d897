// The image encoder on any board packet, under any image size, field and format: a packet
// it cannot read whole (format block, picture size, picture bytes) is skipped; any other
// becomes one whole BMP file of the configured size.
#include <algorithm>
#include <cstring>

#include "com/object.h"
#include "com/ptr.h"
#include "framework/klm_enums.h"
#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "gui/types.h"
#include "host/tests/host_registry.h"
#include "stream_components/image_encoder.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

constexpr size_t kFormatBytes = 112;
constexpr size_t kBitmapAt = 72;
constexpr size_t kHead = 5;  // options, image width, image height
constexpr size_t kLengthAt = kHead + kFormatBytes;
// 5 + 112 + 3 = 120: the picture bytes start here, and a shorter input is ignored.
constexpr size_t kPictureAt = kLengthAt + 3;
// The largest picture taken as readable, 720 x 600 at two bytes a pixel, plus 64 bytes so that
// packets longer than their picture occur too.
constexpr size_t kLongestPicture = 2 * 720 * 600 + 64;

// BMP rows are padded to a multiple of four bytes: width 5 gives 15, rounded up to 16.
size_t RowBytes(size_t width) { return (3 * width + 3) & ~size_t{3}; }

// The encoder's last image: a whole BMP file of the configured size.
void CheckImage(IImageEncoder* images, size_t width, size_t height) {
  Kr4ComPtr<IStreamPacket> packet;
  FuzzCheck(images->get_LastPacket(&packet) == S_OK, "the last image is there");
  BYTE* data = nullptr;
  LONG length = 0;
  packet->get_Pointer(&data);
  packet->get_ActualDataLength(&length);
  // File header, bitmap header and padded rows: a 64 x 48 image takes 14 + 40 + 192 * 48 = 9270
  // bytes.
  const size_t whole = 14 + sizeof(BITMAPINFOHEADER) + RowBytes(width) * height;
  FuzzCheck(
      data != nullptr && static_cast<size_t>(length) == whole && data[0] == 'B' && data[1] == 'M',
      "an image is a whole BMP file");
  // Copied out because offset 14 is not aligned for the struct.
  BITMAPINFOHEADER header;
  std::memcpy(&header, data + 14, sizeof header);
  FuzzCheck(header.biWidth == static_cast<LONG>(width) &&
                header.biHeight == static_cast<LONG>(height) && header.biBitCount == 24,
            "of the configured size");
}

void Set(IBaseComponent* component, const char16_t* name, LONG value) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(component);
  Kr4ComPtr<IxParameter> found;
  FuzzCheck(parameters && parameters->get_ParameterByName(CScopedBstr(name), &found) == S_OK,
            "the encoder has its parameters");
  found->put_Value(value);
}

// Reads big-endian, so the bytes 1 and 2 give 258; four bytes are the most that fit.
uint32_t Field(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

// A board packet of a width x height picture whose bytes repeat the input's tail.
std::vector<uint8_t> Seed(int fields, int width, int height, int imageWidth, int imageHeight) {
  // The inverse of the size decoding in LLVMFuzzerTestOneInput: width 180 is stored as 44 and read
  // back as 4 * (1 + 44), height 144 is stored as 140. It holds for widths that are multiples of 4
  // up to 2000 and heights from 4 to 1500; change both places together.
  std::vector<uint8_t> seed = {
      static_cast<uint8_t>(fields), static_cast<uint8_t>((imageWidth / 4 - 1) >> 8),
      static_cast<uint8_t>(imageWidth / 4 - 1), static_cast<uint8_t>((imageHeight - 4) >> 8),
      static_cast<uint8_t>(imageHeight - 4)};
  std::vector<uint8_t> format(kFormatBytes);
  const BITMAPINFOHEADER bitmap = {
      40, width, height, 1, 16, 0, static_cast<DWORD>(2 * width * height), 0, 0, 0, 0};
  std::memcpy(format.data() + kBitmapAt, &bitmap, sizeof bitmap);
  seed.insert(seed.end(), format.begin(), format.end());
  const size_t length = 2 * static_cast<size_t>(width) * height;
  seed.insert(seed.end(), {static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length)});
  // Only 64 bytes are stored, whatever the picture size, because the target repeats them; this
  // keeps seeds at 184 bytes.
  for (int i = 0; i < 64; ++i) seed.push_back(static_cast<uint8_t>(i % 2 ? 128 : 16 + 3 * i));
  return seed;
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  return {Seed(SIF_TOP_FIELD_DUPLICATED, 64, 48, 64, 48), Seed(SIF_BOTH_FIELDS, 720, 576, 180, 144),
          Seed(SIF_BOTTOM_FIELD_DUPLICATED | 4, 352, 290, 88, 60),
          Seed(SIF_TOP_FIELD_DUPLICATED | 8, 16, 8, 20, 10)};
}

// Byte 0: the field (bits 0-1), grey (bit 2), a format block of 100 bytes (bit 3); then the
// image width in steps of 4 and the height, two bytes each; the 112-byte format block; the
// picture's length in three bytes; its bytes, repeated up to that length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so registration happens once per process and not for each input.
  static HostObjectsRegistry registry;
  FuzzCheck(registry.Result() == S_OK, "the host's objects are registered");
  if (size < kPictureAt) return 0;
  Kr4ComPtr<IBaseComponent> encoder, sinkHolder;
  FuzzCheck(Kr4CreateComObject<CImageEncoder>(nullptr, IID_IBaseComponent,
                                              reinterpret_cast<void**>(&encoder)) == S_OK &&
                Kr4CreateComObject<CTestComponent>(nullptr, IID_IBaseComponent,
                                                   reinterpret_cast<void**>(&sinkHolder)) == S_OK,
            "the components are made");
  auto* sink = static_cast<CTestComponent*>(sinkHolder.Get());
  // The remainders keep any input in range: widths 4 to 2000 in steps of 4, heights 4 to 1500.
  const size_t width = 4 * (1 + Field(data + 1, 2) % 500), height = 4 + Field(data + 3, 2) % 1497;
  // Two bits hold four values but only 0 to 2 are used, so 3 wraps to 0.
  Set(encoder.Get(), u"Image Field", (data[0] & 3) % 3);
  Set(encoder.Get(), u"Image Format", data[0] & 4 ? IMF_RGB24_GRAY : IMF_RGB24);
  Set(encoder.Get(), u"Image Width", static_cast<LONG>(width));
  Set(encoder.Get(), u"Image Height", static_cast<LONG>(height));
  FuzzCheck(encoder->Initialize(nullptr) == S_OK &&
                encoder->Connect(0, sinkHolder.Get(), 0) == S_OK &&
                encoder->Start(0, nullptr) == S_OK,
            "the encoder starts");

  // Three bytes can ask for almost 16 MB; the cap bounds the memory and the copying for each
  // input.
  const size_t length = std::min<size_t>(Field(data + kLengthAt, 3), kLongestPicture);
  // A length of zero still allocates one byte; the actual length set below stays zero.
  auto* packet = new CStreamPacket(static_cast<LONG>(std::max<size_t>(length, 1)), nullptr);
  BYTE* picture = nullptr;
  packet->get_Pointer(&picture);
  const size_t tail = size - kPictureAt;
  // With no tail the step is 1, so the loop still ends while copying nothing. Otherwise the last
  // copy is cut to fit: tail 64 and length 100 copy 64, then 36 bytes.
  for (size_t at = 0; at < length; at += std::max<size_t>(tail, 1))
    std::memcpy(picture + at, data + kPictureAt, std::min(tail, length - at));
  packet->put_ActualDataLength(static_cast<LONG>(length));
  // The bitmap header spans bytes 72 to 111 of the block, so a size of 100 cuts it short and the
  // packet must be skipped.
  const LONG formatSize = data[0] & 8 ? 100 : kFormatBytes;
  packet->put_Format(const_cast<BYTE*>(data + kHead), formatSize);
  LONGLONG start = 0, stop = 400000, mediaStart = 0, mediaStop = 1;
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&mediaStart, &mediaStop);
  FuzzCheck(encoder->Receive(0, packet) == S_OK, "a packet is taken");
  packet->Release();

  BITMAPINFOHEADER bitmap;
  std::memcpy(&bitmap, data + kHead + kBitmapAt, sizeof bitmap);
  // Works out from the input alone whether an image is due. The sign tests come before the
  // product, since a negative size cast to size_t would become huge. A 64 x 48 picture needs 6144
  // bytes; extra bytes are allowed.
  const bool whole = formatSize == kFormatBytes && bitmap.biWidth > 0 && bitmap.biWidth <= 720 &&
                     bitmap.biWidth % 16 == 0 && bitmap.biHeight > 0 && bitmap.biHeight <= 600 &&
                     length >= 2 * static_cast<size_t>(bitmap.biWidth) * bitmap.biHeight;
  // The sink is made anew for each input, so its count covers this one packet.
  FuzzCheck(sink->packets == (whole ? 1 : 0), "a whole picture gives one image, others none");
  if (whole) {
    Kr4ComPtr<IImageEncoder> images;
    images.QueryFrom(encoder.Get());
    CheckImage(images.Get(), width, height);
  }
  // Undoes Initialize, Connect and Start in reverse order, before the pointers let go of the
  // components.
  encoder->Stop(0, nullptr);
  encoder->DisconnectAll();
  encoder->UnInitialize(nullptr);
  return 0;
}
