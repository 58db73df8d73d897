// Picture sizes by format code and the bitmap header writer.
#include <cstring>

#include <cstdlib>

#include "kalemdec/converter/internal/converter.h"

namespace kalem {

// Byte count of a picture with w by h pixels and padding p. For planar codes p widens the luma row
// and is scaled along with the chroma; for packed codes it is plain bytes per row. YV12 at 16 by 4
// without padding gives 16 * 4 * 3 / 2 = 96. A code not listed gives 0.
uint64_t FormatBytes(uint32_t code, uint64_t w, uint64_t h, uint64_t p) {
  switch (code) {
    case CF_YV12:
    case CF_YUV411P:
      return (w + p) * h * 3 / 2;
    case CF_YUV422P:
      return (w + p) * h * 2;
    case CF_YUV444P:
      return (w + p) * h * 3;
    case CF_UYVY:
    case CF_YUY2:
    case CF_YUV422B16:
    case CF_RGB555:
    case CF_RGB565:
      return (2 * w + p) * h;
    case CF_YUV444:
    case CF_RGB24:
      return (3 * w + p) * h;
    case CF_RGB32:
      return (4 * w + p) * h;
    case CF_RGB555_BMP:
      // Each row is sized in whole groups of four pixels, so it is at least as long as the 4-byte
      // aligned row of a bitmap. Width 5 gives (4 >> 2) * 8 + 8 = 16 bytes, where the aligned row
      // takes 12.
      return (p + ((w - 1) >> 2) * 8 + 8) * h + 40;
    case CF_RGB565_BMP:
      // The extra 12 bytes over the other bitmap sizes hold the three colour masks that follow the
      // header.
      return (p + ((w - 1) >> 2) * 8 + 8) * h + 52;
    case CF_RGB24_BMP:
      return (p + (((w - 1) >> 2) + 1) * 12) * h + 40;
    case CF_RGB32_BMP:
      return ((((w - 1) >> 2) + 1) * 16 + p) * h + 40;
    default:
      return 0;
  }
}

uint32_t FormatSize(uint32_t code, uint32_t w, uint32_t h, uint32_t p) {
  return static_cast<uint32_t>(FormatBytes(code, w, h, p));
}

// The target needs room for the header, and for 12 bytes more when a 16-bit picture uses bit
// fields. The header is built locally and copied, so the target needs no particular alignment.
void FillBitmapInfoHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                          void* header) {
  BitmapInfoHeader info;
  info.biWidth = width;
  info.biHeight = height;
  info.biBitCount = bitCount;
  info.biCompression = compression;
  // Rounds the row up to a multiple of 4 bytes. Width 5 at 24 bits: 120 >> 3 = 15, (15 - 1) >> 2 =
  // 3, and 3 * 4 + 4 = 16.
  const uint32_t rowBytes = ((((static_cast<uint32_t>(width) * bitCount) >> 3) - 1) >> 2) * 4 + 4;
  info.biSizeImage = rowBytes * static_cast<uint32_t>(height);
  std::memcpy(header, &info, sizeof(info));
  if (compression == kBiBitfields && bitCount == 16) {
    const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(static_cast<uint8_t*>(header) + sizeof(info), masks, sizeof(masks));
  }
}

namespace {
struct NamedFormat {
  uint32_t code;
  const char* name;
};
// Both lookups take the first match, so a code or a name must appear once here.
constexpr NamedFormat kNames[] = {{CF_YV12, "yv12"},
                                  {CF_YUV422P, "yuv422p"},
                                  {CF_YUV444P, "yuv444p"},
                                  {CF_UYVY, "uyvy"},
                                  {CF_YUY2, "yuy2"},
                                  {CF_YUV444, "yuv444"},
                                  {CF_YUV422B16, "yuv422b16"},
                                  {CF_YUV411P, "yuv411p"},
                                  {CF_RGB555_BMP, "rgb555bmp"},
                                  {CF_RGB565_BMP, "rgb565bmp"},
                                  {CF_RGB24_BMP, "rgb24bmp"},
                                  {CF_RGB32_BMP, "rgb32bmp"},
                                  {CF_RGB555, "rgb555"},
                                  {CF_RGB565, "rgb565"},
                                  {CF_RGB24, "rgb24"},
                                  {CF_RGB32, "rgb32"}};
}  // namespace

const char* ColorFormatName(uint32_t code) {
  for (const NamedFormat& f : kNames) {
    if (f.code == code) return f.name;
  }
  return nullptr;
}

uint32_t ColorFormatFromName(const char* name) {
  for (const NamedFormat& f : kNames) {
    // The comparison is exact and case-sensitive; a null name matches nothing and ends in 0.
    if (name != nullptr && std::strcmp(f.name, name) == 0) return f.code;
  }
  return 0;
}

// Writes the header for one of the four bitmap codes, stores the unused bytes per row in padding
// and returns where the pixels begin. The height may be negative but not zero, because the image
// size is divided by it.
uint8_t* WriteBitmapHeader(uint32_t code, int32_t width, int32_t height, int* padding,
                           uint8_t* destination) {
  // Relies on the four bitmap codes being consecutive in the order of the two tables below.
  const int index = static_cast<int>(code - CF_RGB555_BMP);
  static constexpr uint16_t kBits[] = {16, 16, 24, 32};
  static constexpr int kBytes[] = {2, 2, 3, 4};
  const int32_t rows = std::abs(height);
  FillBitmapInfoHeader(width, rows, kBits[index], code == CF_RGB565_BMP ? kBiBitfields : kBiRgb,
                       destination);
  BitmapInfoHeader info;
  // Reads the header back to get the image size just computed. Width 5 in 24 bits has 16-byte
  // rows, so the padding is 16 - 15 = 1.
  std::memcpy(&info, destination, sizeof(info));
  *padding = static_cast<int>(info.biSizeImage / rows) - width * kBytes[index];
  return destination + BitmapPixelOffset(code, info.biCompression);
}

uint32_t BitmapSourceCode(const BitmapInfoHeader& info, const uint32_t masks[3]) {
  const bool plain = info.biCompression == kBiRgb, fields = info.biCompression == kBiBitfields;
  auto masksAre = [masks](uint32_t r, uint32_t g, uint32_t b) {
    return masks[0] == r && masks[1] == g && masks[2] == b;
  };
  switch (info.biBitCount) {
    case 8:
      return plain ? CF_RGB8_BMP : 0;
    case 16:
      // Uncompressed 16-bit bitmaps are 5-5-5 by definition; 5-6-5 can only be told by its masks.
      if (plain || (fields && masksAre(0x7C00, 0x03E0, 0x001F))) return CF_RGB555_BMP;
      return fields && masksAre(0xF800, 0x07E0, 0x001F) ? CF_RGB565_BMP : 0;
    case 24:
      return plain ? CF_RGB24_BMP : 0;
    case 32:
      return plain || (fields && masksAre(0xFF0000, 0xFF00, 0xFF)) ? CF_RGB32_BMP : 0;
    default:
      return 0;
  }
}

// Height must not be zero. The row length implied by the stated image size wins if it can hold the
// pixels; otherwise rows are taken as 4-byte aligned. Width 5, 24 bits and a stated size of 0 give
// 16 - 15 = 1.
uint32_t BitmapRowPadding(const BitmapInfoHeader& info) {
  const uint32_t height = Rows(info.biHeight), width = info.biWidth;
  const uint32_t pixelBytes = info.biBitCount / 8 * width;
  const uint32_t stated = info.biSizeImage / height;
  return (stated >= pixelBytes ? stated : (info.biBitCount * width + 31) / 32 * 4) - pixelBytes;
}

bool BitmapMatches(const PictureFormat& declared, const uint8_t* picture, uint32_t bytes) {
  BitmapInfoHeader info;
  uint32_t masks[3] = {};
  if (bytes < sizeof(info)) return false;
  std::memcpy(&info, picture, sizeof(info));
  const uint32_t offset = BitmapPixelOffset(declared.code, info.biCompression);
  if (bytes < offset) return false;
  if (info.biCompression == kBiBitfields) std::memcpy(masks, picture + sizeof(info), sizeof(masks));
  // The declared sign orders the rows, as for every other source; the header's is not read.
  if (info.biSize != sizeof(info) || info.biPlanes != 1 || info.biWidth != declared.width ||
      Rows(info.biHeight) != Rows(declared.height) ||
      BitmapSourceCode(info, masks) != declared.code) {
    return false;
  }
  // Kept in 64 bits so that a large width and height cannot wrap the total before it is compared
  // with the bytes supplied.
  const uint64_t rowBytes = uint64_t{info.biBitCount} / 8 * static_cast<uint32_t>(info.biWidth);
  return offset + (rowBytes + BitmapRowPadding(info)) * Rows(info.biHeight) <= bytes;
}

}  // namespace kalem
