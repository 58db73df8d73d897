// The OSD control's picture readers on any bytes, the first choosing the reader (BMP file,
// TGA file, packed DIB): refused, or a bottom-up picture whose rows are all there.
#include <cstring>

#include "com/hresult.h"
#include "stream_components/internal/osd_images.h"
#include "tests/fuzz/fuzz_input_file.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> 8 * i));
}

std::vector<uint8_t> InfoHeader(int width, int height, int bits, uint32_t compression,
                                uint32_t colours) {
  std::vector<uint8_t> h;
  Put(h, 40, 4), Put(h, static_cast<uint32_t>(width), 4), Put(h, static_cast<uint32_t>(height), 4);
  Put(h, 1, 2), Put(h, static_cast<uint32_t>(bits), 2), Put(h, compression, 4);
  Put(h, 0, 4), Put(h, 2835, 4), Put(h, 2835, 4), Put(h, colours, 4), Put(h, 0, 4);
  return h;
}

std::vector<uint8_t> Pixels(size_t bytes) {
  std::vector<uint8_t> p(bytes);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 29 + 3);
  return p;
}

std::vector<uint8_t> Join(uint8_t reader, std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all = {reader};
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A 3 x 2 24-bit BMP file (rows padded to 12 bytes).
std::vector<uint8_t> Bmp() {
  std::vector<uint8_t> file = {'B', 'M'};
  Put(file, 14 + 40 + 24, 4), Put(file, 0, 4), Put(file, 14 + 40, 4);
  return Join(0, {file, InfoHeader(3, 2, 24, BI_RGB, 0), Pixels(24)});
}

// A 2 x 2 32-bit TGA file with an identification field, stored top row first.
std::vector<uint8_t> Tga() {
  std::vector<uint8_t> header = {3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
  return Join(1, {header, {'i', 'd', '!'}, Pixels(16)});
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  return {Bmp(), Tga(),
          Join(2, {InfoHeader(2, 2, 32, BI_BITFIELDS, 0),
                   {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0},
                   Pixels(16)}),
          Join(2, {InfoHeader(3, 1, 24, BI_RGB, 2), Pixels(8 + 12)})};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  osd::DibImage image;
  HRESULT hr;
  switch (data[0] % 3) {
    case 0:
      hr = osd::ReadBmpFile(FuzzInputFile(data + 1, size - 1), &image);
      break;
    case 1:
      hr = osd::ReadTgaFile(FuzzInputFile(data + 1, size - 1), &image);
      break;
    default:
      hr = osd::ReadPackedDib(data + 1, size - 1, &image);
  }
  if (hr != S_OK) {
    FuzzCheck(hr == E_INVALIDARG, "a picture is refused as an invalid argument");
    return 0;
  }
  const BITMAPINFOHEADER& h = image.header;
  FuzzCheck(h.biWidth > 0 && h.biHeight > 0 && (h.biBitCount == 24 || h.biBitCount == 32),
            "a picture the canvas draws");
  const uint64_t row = (static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  FuzzCheck(image.pixels.size() == h.biSizeImage &&
                image.pixels.size() >= row * static_cast<uint64_t>(h.biHeight),
            "every row of the picture is there");
  // Every row is read as the canvas reads it.
  volatile uint8_t last = image.pixels.back();
  (void)last;
  return 0;
}
