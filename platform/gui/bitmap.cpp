// DIB sections.
#include <algorithm>
#include <cstring>

#include "gui/internal/gdi_objects.h"
#include "win32/error.h"
#include "win32/file.h"

namespace gui {

// Builds a bitmap of 8, 24 or 32 bits a pixel from an uncompressed description, or returns null. A
// negative height is valid and means that the rows are stored from the top down.
std::shared_ptr<BitmapObject> BitmapObject::Make(const BITMAPINFO* info, HANDLE section,
                                                 DWORD offset) {
  const BITMAPINFOHEADER* h = info ? &info->bmiHeader : nullptr;
  if (h == nullptr || h->biSize < sizeof(BITMAPINFOHEADER) || h->biWidth <= 0 || h->biHeight == 0 ||
      h->biWidth > 32768 || h->biHeight > 32768 || h->biHeight < -32768 ||
      h->biCompression != BI_RGB ||
      (h->biBitCount != 8 && h->biBitCount != 24 && h->biBitCount != 32) ||
      (h->biBitCount == 8 && h->biClrUsed > 256)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<BitmapObject> b(new BitmapObject);
  b->header = *h;
  // The caller's header may be a longer variant; only the basic part is kept, so its size is reset
  // to match.
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  b->header.biSizeImage = DWORD(b->Stride()) * DWORD(b->Height());
  if (h->biBitCount == 8) {
    // Zero colours used means the full 256. The table follows the caller's header at its own
    // biSize, hence h and not the shortened copy. Deeper bitmaps leave colors empty, which
    // PaletteBitmap relies on.
    size_t count = h->biClrUsed ? h->biClrUsed : 256;
    const RGBQUAD* table =
        reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(h) + h->biSize);
    b->colors.assign(table, table + count);
  }
  if (section) {
    // The pixels live in the section and are shared with its other views, so they are not cleared
    // here. The section handle is kept only to be reported by Describe; the destructor unmaps the
    // view but does not close it.
    b->view_ = MapViewOfFile(section, FILE_MAP_WRITE, 0, offset, b->header.biSizeImage);
    if (b->view_ == nullptr) return nullptr;
    b->bits = static_cast<BYTE*>(b->view_);
    b->section_ = section;
    b->offset_ = offset;
  } else {
    b->own_.assign(b->header.biSizeImage, 0);
    // Points into own_, so that vector must not be resized while the bitmap is in use.
    b->bits = b->own_.data();
  }
  return b;
}

BitmapObject::~BitmapObject() {
  if (view_) UnmapViewOfFile(view_);
}

// Gives a surface whose first row is the top one, whatever the storage order. The surface borrows
// the pixels and colours, so the bitmap must outlive it.
Surface BitmapObject::View() const {
  Surface s;
  const bool topDown = header.biHeight < 0;
  s.width = Width();
  s.height = Height();
  s.bpp = header.biBitCount;
  s.stride = topDown ? Stride() : -Stride();
  // A bottom-up bitmap keeps its top row last: with 3 rows of 8 bytes, the surface starts at byte
  // 16 and steps by -8 to byte 0.
  s.bits = topDown ? bits : bits + ptrdiff_t(Stride()) * (s.height - 1);
  s.colors = colors.data();
  s.colorCount = int(colors.size());
  return s;
}

int BitmapObject::Describe(int size, void* buffer) const {
  const int need = size >= int(sizeof(DIBSECTION)) ? int(sizeof(DIBSECTION)) : int(sizeof(BITMAP));
  // A null buffer asks for the size needed, so this comes before the check for a buffer that is
  // too small.
  if (buffer == nullptr) return need;
  if (size < int(sizeof(BITMAP))) return 0;
  DIBSECTION ds{};
  ds.dsBm = BITMAP{0, Width(), Height(), Stride(), 1, header.biBitCount, bits};
  ds.dsBmih = header;
  ds.dshSection = section_;
  ds.dsOffset = offset_;
  // DIBSECTION begins with its BITMAP, so copying fewer bytes gives a valid plain BITMAP.
  std::memcpy(buffer, &ds, size_t(need));
  return need;
}

}  // namespace gui

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
  // Cleared first, so the caller finds null after any failure below.
  if (bits) *bits = nullptr;
  if (usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::shared_ptr<gui::BitmapObject> bitmap = gui::BitmapObject::Make(info, section, offset);
  if (!bitmap) return 0;
  HBITMAP handle = Kr4CreateHandle(bitmap);
  if (handle && bits) *bits = bitmap->bits;
  return handle;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  BITMAPINFO info{};
  // The height is negated to get top-down rows. The format is 32 bits whatever the DC, and a zero
  // width or height is refused by Make.
  info.bmiHeader =
      BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  return CreateDIBSection(0, &info, DIB_RGB_COLORS, nullptr, 0, 0);
}

namespace {

// The 8-bit bitmap selected into a memory DC, or null.
std::shared_ptr<gui::BitmapObject> PaletteBitmap(HDC dc) {
  std::shared_ptr<gui::DcObject> object = gui::FindDc(dc);
  if (!object || !object->bitmap || object->bitmap->colors.empty()) return nullptr;
  return object->bitmap;
}

}  // namespace

UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors) {
  std::shared_ptr<gui::BitmapObject> bitmap = PaletteBitmap(dc);
  if (!bitmap || colors == nullptr || start >= bitmap->colors.size()) return 0;
  // The range is cut at the table's end: start 250 with count 10 in 256 colours sets 6. The check
  // of start above keeps the subtraction from wrapping.
  UINT n = std::min<UINT>(count, UINT(bitmap->colors.size()) - start);
  std::copy(colors, colors + n, bitmap->colors.begin() + start);
  return n;
}

UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors) {
  std::shared_ptr<gui::BitmapObject> bitmap = PaletteBitmap(dc);
  if (!bitmap || colors == nullptr || start >= bitmap->colors.size()) return 0;
  // Clipped as in SetDIBColorTable; entries of the caller's array past n are left unwritten.
  UINT n = std::min<UINT>(count, UINT(bitmap->colors.size()) - start);
  std::copy(bitmap->colors.begin() + start, bitmap->colors.begin() + start + n, colors);
  return n;
}
