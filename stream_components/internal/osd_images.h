// Pictures for the OSD canvas: BMP files (24 bits), TGA files (uncompressed, 32 bits) and
// packed DIBs (from the clipboard or a command packet), each checked against the bytes
// that are really there before a row is read. They come out as bottom-up DIBs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/types.h"
#include "win32/types.h"

namespace osd {

struct DibImage {
  BITMAPINFOHEADER header{};
  std::vector<std::uint8_t> pixels;  // bottom-up rows
};

// E_INVALIDARG for a file that cannot be read, a header that is not a 40- to 44-byte
// 24-bit uncompressed one of positive size, or fewer pixel bytes than it promises.
HRESULT ReadBmpFile(const std::string& name, DibImage* image);
// E_INVALIDARG unless an uncompressed 32-bit true-colour image of positive size with all its
// pixels; top-left images are turned bottom-up.
HRESULT ReadTgaFile(const std::string& name, DibImage* image);
// A header (at least 40 bytes), BI_BITFIELDS masks or a colour table when it has them, then
// 24- or 32-bit pixels, all within `size` bytes; E_INVALIDARG otherwise.
HRESULT ReadPackedDib(const std::uint8_t* data, std::size_t size, DibImage* image);

}  // namespace osd
