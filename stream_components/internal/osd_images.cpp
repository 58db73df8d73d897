/*
 * Turns BMP files, TGA files and DIBs in memory into a header with its own copy of the pixels. The
 * readers fill image->header from the source, let PixelBytes compute the size it implies, and end
 * in TakePixels, which copies only when that many bytes are left. After a failure the header may
 * already hold the refused picture's values while the pixel vector is unchanged, so only S_OK
 * makes the pair usable.
 */
#include "stream_components/internal/osd_images.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "com/hresult.h"

namespace osd {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kLongestBmpHeader = 44;
constexpr std::size_t kTgaHeaderBytes = 18;

bool ReadWholeFile(const std::string& name, std::vector<std::uint8_t>* bytes) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return false;
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

std::uint32_t Little(const std::uint8_t* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

// The header's pixels, in 64 bits so that no size wraps; 0 for a header we do not draw.
std::uint64_t PixelBytes(const BITMAPINFOHEADER& h) {
  // The sign test comes before the casts below: a negative (top-down) height would turn into a
  // huge unsigned number.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight <= 0) return 0;
  if (h.biBitCount != 24 && h.biBitCount != 32) return 0;
  // A 24-bit row of 5 pixels has 120 bits: (120 + 31) / 32 = 4 words, so 16 bytes, one of them
  // padding.
  return (static_cast<std::uint64_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4 *
         static_cast<std::uint64_t>(h.biHeight);
}

// Takes `count` pixel bytes from `from` when there are that many before `end`.
HRESULT TakePixels(const std::uint8_t* from, const std::uint8_t* end, std::uint64_t count,
                   DibImage* image) {
  // 0 is PixelBytes' refusal. Ruling out from > end first keeps the difference from wrapping when
  // cast to unsigned.
  if (count == 0 || from > end || static_cast<std::uint64_t>(end - from) < count)
    return E_INVALIDARG;
  image->header.biSizeImage = static_cast<DWORD>(count);
  image->pixels.assign(from, from + count);
  return S_OK;
}

}  // namespace

HRESULT ReadBmpFile(const std::string& name, DibImage* image) {
  std::vector<std::uint8_t> file;
  if (!image || !ReadWholeFile(name, &file) || file.size() < kFileHeaderBytes + 40)
    return E_INVALIDARG;
  if (file[0] != 'B' || file[1] != 'M') return E_INVALIDARG;
  const std::uint64_t offBits = Little(&file[10], 4);
  // The min stops the subtraction from wrapping: an offset of 54 leaves 40 header bytes, an offset
  // of 10 leaves 0 and is refused below.
  const std::uint64_t headerBytes = offBits - std::min<std::uint64_t>(offBits, kFileHeaderBytes);
  BITMAPINFOHEADER& h = image->header;
  h = {};
  std::memcpy(&h, &file[kFileHeaderBytes], sizeof h);
  // biSize must fill the whole space up to the pixels, so a gap or a colour table between them is
  // refused.
  if (headerBytes < sizeof h || headerBytes > kLongestBmpHeader || h.biSize != headerBytes ||
      h.biPlanes != 1 || h.biBitCount != 24 || h.biCompression != BI_RGB)
    return E_INVALIDARG;
  return TakePixels(file.data() + offBits, file.data() + file.size(), PixelBytes(h), image);
}

HRESULT ReadTgaFile(const std::string& name, DibImage* image) {
  std::vector<std::uint8_t> file;
  if (!image || !ReadWholeFile(name, &file) || file.size() < kTgaHeaderBytes) return E_INVALIDARG;
  const std::uint8_t* t = file.data();
  const int width = static_cast<int>(Little(t + 12, 2)),
            height = static_cast<int>(Little(t + 14, 2));
  if (t[2] != 2 || t[16] != 32) return E_INVALIDARG;
  // Map entries take whole bytes: 256 entries of 15 bits occupy 256 * 2 = 512 bytes, skipped even
  // though true-colour pixels don't use them.
  const std::uint64_t mapBytes = Little(t + 5, 2) * ((t[7] + 7u) / 8);
  BITMAPINFOHEADER& h = image->header;
  h = {};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  const std::uint8_t* end = t + file.size();
  const std::uint64_t skipped = kTgaHeaderBytes + t[0] + mapBytes;
  if (skipped > file.size()) return E_INVALIDARG;
  const HRESULT hr = TakePixels(t + skipped, end, PixelBytes(h), image);
  // Descriptor bit 5: the first row stored is the top one.
  if (hr == S_OK && (t[17] & 0x20)) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // With 5 rows, 0 and 4 then 1 and 3 change places; row 2 stays.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(&image->pixels[top * row], &image->pixels[top * row] + row,
                       &image->pixels[bottom * row]);
  }
  return hr;
}

HRESULT ReadPackedDib(const std::uint8_t* data, std::size_t size, DibImage* image) {
  if (!image || !data || size < sizeof(BITMAPINFOHEADER)) return E_INVALIDARG;
  BITMAPINFOHEADER& h = image->header;
  std::memcpy(&h, data, sizeof h);
  if (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS) return E_INVALIDARG;
  // In 64 bits, a huge biClrUsed cannot wrap round to a small offset that would pass the size
  // check.
  const std::uint64_t extra = h.biCompression == BI_BITFIELDS ? 12 : std::uint64_t{h.biClrUsed} * 4;
  const std::uint64_t offset = std::uint64_t{h.biSize} + extra;
  if (offset > size) return E_INVALIDARG;
  return TakePixels(data + offset, data + size, PixelBytes(h), image);
}

}  // namespace osd
