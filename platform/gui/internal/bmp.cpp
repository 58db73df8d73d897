/*
 * Turns the bytes of a BMP file into a bitmap handle. The two headers are copied out and checked,
 * a BITMAPINFO is rebuilt from them for BitmapObject::Make, and the pixel rows are copied in as
 * one block; on request the result is then copied pixel by pixel into a compatible bitmap.
 */
#include "gui/internal/bmp.h"

#include <cstring>
#include <vector>

#include "gui/gdi.h"
#include "gui/internal/gdi_objects.h"
#include "win32/error.h"

namespace gui {

namespace {

HBITMAP Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

}  // namespace

HBITMAP BitmapFromBmp(const BYTE* bytes, size_t size, bool compatible) {
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER header;
  if (bytes == nullptr || size < sizeof file + sizeof header) return Fail();
  std::memcpy(&file, bytes, sizeof file);
  std::memcpy(&header, bytes + sizeof file, sizeof header);
  if (file.bfType != 0x4D42 || header.biSize < sizeof header || file.bfOffBits > size)
    return Fail();
  // A colour count of 0 in an 8-bit file means the full 256 entries, so 1024 bytes of table.
  size_t colors = header.biBitCount == 8 ? (header.biClrUsed ? header.biClrUsed : 256) : 0;
  size_t tableAt = sizeof file + header.biSize;
  // The table must end before the pixels; bfOffBits is within size, so the later copy stays inside
  // the input.
  if (colors > 256 || tableAt + colors * sizeof(RGBQUAD) > file.bfOffBits) return Fail();
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + colors * sizeof(RGBQUAD));
  // The file's header may be longer than BITMAPINFOHEADER, but the rebuilt one is not: its table
  // follows directly.
  header.biSize = sizeof header;
  std::memcpy(info.data(), &header, sizeof header);
  std::memcpy(info.data() + sizeof header, bytes + tableAt, colors * sizeof(RGBQUAD));
  std::shared_ptr<BitmapObject> source =
      BitmapObject::Make(reinterpret_cast<const BITMAPINFO*>(info.data()), 0, 0);
  // The subtraction cannot wrap, as bfOffBits was checked against size.
  if (!source || size - file.bfOffBits < source->header.biSizeImage) return Fail();
  std::memcpy(source->bits, bytes + file.bfOffBits, source->header.biSizeImage);
  if (!compatible) return Kr4CreateHandle(source);
  HBITMAP copy = CreateCompatibleBitmap(0, source->Width(), source->Height());
  std::shared_ptr<BitmapObject> target = Kr4ObjectAs<BitmapObject>(copy);
  if (!target) return 0;
  Surface from = source->View(), to = target->View();
  for (int y = 0; y < from.height; ++y)
    for (int x = 0; x < from.width; ++x) to.Write(x, y, from.Read(x, y));
  return copy;
}

}  // namespace gui
