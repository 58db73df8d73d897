/*
 * Loads 8-bit bitmaps and draws text from them into board frames. ResourceBitmap owns the pixels,
 * GlyphRow finds one row of a character in them, and BoardFrame turns pixel coordinates into byte
 * addresses. DrawGlyphs and DrawStatusText join the two pixel by pixel, and clipping rests on
 * BoardFrame's null answers, which each write tests first. A bitmap has to be loaded before text
 * appears; without one both drawing functions return at once.
 */
#include "stream_components/internal/monitor_drawing.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "gui/gdi.h"
#include "gui/resources.h"
#include "win32/module.h"

// The bitmaps' BMP files, made at build time (bitmaps/make_monitor_bitmaps.cpp).
extern const unsigned char kMonitorLogoBmp[];
extern const std::size_t kMonitorLogoBmpSize;
extern const unsigned char kMonitorGlyphsBmp[];
extern const std::size_t kMonitorGlyphsBmpSize;

namespace monitor {
namespace {

const Kr4BitmapResource kLogo(kLogoResource, kMonitorLogoBmp, kMonitorLogoBmpSize);
const Kr4BitmapResource kGlyphs(kGlyphsResource, kMonitorGlyphsBmp, kMonitorGlyphsBmpSize);

constexpr std::uint32_t kFirstCode = 32, kLastCode = 131;
constexpr BYTE kBlankRow[kGlyphWidth] = {};

// The module that holds the bitmaps: the library the monitors are built into.
HINSTANCE ThisModule() {
  // The address of an array linked into this module identifies the module, whether it is a DLL or
  // the program itself. The reference count is left unchanged, so the handle must not be freed.
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(kMonitorGlyphsBmp), &module);
  return module;
}

int Blend(int old, int colour, int opacity) {
  // A weighted mean in percent: old 16, colour 235 and opacity 50 give (11750 + 800) / 100 = 125.
  return (colour * opacity + (100 - opacity) * old) / 100;
}

// Pulls chroma towards the neutral 128 as opacity rises: 28 at opacity 40 becomes -100 * 60 / 100
// + 128 = 68.
int FadeChroma(int c, int opacity) { return (c - 128) * (100 - opacity) / 100 + 128; }

// One status character at (x, y): luma by the glyph, chroma by the opacity of its pixel.
void StatusGlyph(const ResourceBitmap& glyphs, std::uint32_t code, int x, int y,
                 const StatusLook& look, const BoardFrame& frame) {
  const bool opaque = look.textOpacity >= 100 && look.backOpacity >= 100;
  for (int row = 0; row < kGlyphHeight; ++row) {
    const BYTE* bits = GlyphRow(glyphs, code, row);
    for (int col = 0; col < kGlyphWidth; ++col) {
      BYTE* luma = frame.Luma(x + col, y + row);
      if (!luma) continue;
      const bool back = bits[col] == 0, text = bits[col] == 255;
      const int opacity = back ? look.backOpacity : look.textOpacity;
      if (!back && !text) *luma = 0;
      else if (opaque) *luma = BYTE(text ? look.textLuma : look.backLuma);
      else *luma = BYTE(Blend(*luma, text ? look.textLuma : look.backLuma, opacity));
      // Two pixels share one chroma sample, so only even columns touch it; fading it for both
      // would apply the opacity twice.
      if (col % 2) continue;
      for (BYTE* chroma : {frame.Cb(x + col, y + row), frame.Cr(x + col, y + row)})
        if (chroma) *chroma = BYTE(opaque ? 128 : FadeChroma(*chroma, opacity));
    }
  }
}

}  // namespace

bool ResourceBitmap::Load(WORD id) {
  Free();
  bitmap_ = static_cast<HBITMAP>(
      LoadImageA(ThisModule(), MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  // GetObject fills a whole DIBSECTION only for a DIB section, hence LR_CREATEDIBSECTION above and
  // the comparison of the returned size.
  DIBSECTION section{};
  if (!bitmap_ || GetObjectA(bitmap_, sizeof section, &section) != int(sizeof section) ||
      section.dsBmih.biBitCount != 8 || !section.dsBm.bmBits) {
    Free();
    return false;
  }
  bits_ = static_cast<const BYTE*>(section.dsBm.bmBits);
  width_ = section.dsBmih.biWidth;
  bottomUp_ = section.dsBmih.biHeight > 0;
  height_ = bottomUp_ ? section.dsBmih.biHeight : -section.dsBmih.biHeight;
  // DIB rows are padded to 4 bytes: a width of 798 has a stride of 800.
  stride_ = (width_ + 3) & ~3;
  return true;
}

void ResourceBitmap::Free() {
  // The pixels belong to the bitmap, so pointers from Row or GlyphRow end with it. Clearing the
  // fields lets Free run again without harm.
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = 0;
  bits_ = nullptr;
  width_ = height_ = stride_ = 0;
}

const BYTE* ResourceBitmap::Row(int y) const {
  return bits_ + std::ptrdiff_t(bottomUp_ ? height_ - 1 - y : y) * stride_;
}

BYTE* BoardFrame::At(int x, int y, int inGroup) const {
  if (x < 0 || y < 0 || x >= width_ || y >= lines_) return nullptr;
  // Each group of 16 pixels takes 32 bytes. Pixel 20 is in group 1 at position 4: luma at 32 + 4 =
  // 36, Cb at 32 + 18 = 50, Cr at 32 + 26 = 58.
  const std::ptrdiff_t offset = std::ptrdiff_t(x / 16) * 32 + inGroup;
  if (offset >= std::ptrdiff_t(2) * width_) return nullptr;  // a width short of a whole group
  return data_ + std::ptrdiff_t(y) * 2 * width_ + offset;
}

const BYTE* GlyphRow(const ResourceBitmap& glyphs, std::uint32_t code, int row) {
  // An unloaded bitmap has height 0 and so gives the blank row too; callers never get null.
  if (code < kFirstCode || code > kLastCode || row < 0 || row >= glyphs.Height()) return kBlankRow;
  // The glyphs stand side by side from code 32 on: code 65 starts at pixel 33 * 8 = 264.
  const int left = int(code - kFirstCode) * kGlyphWidth;
  if (left + kGlyphWidth > glyphs.Width()) return kBlankRow;
  return glyphs.Row(row) + left;
}

void DrawGlyphs(const ResourceBitmap& glyphs, std::string_view text, int x, int y,
                const BoardFrame& frame) {
  if (!glyphs.Loaded()) return;
  for (unsigned char c : text) {
    for (int row = 0; row < kGlyphHeight; ++row) {
      const BYTE* bits = GlyphRow(glyphs, c, row);
      for (int col = 0; col < kGlyphWidth; ++col) {
        if (BYTE* luma = frame.Luma(x + col, y + row)) *luma = bits[col];
        for (BYTE* chroma : {frame.Cb(x + col, y + row), frame.Cr(x + col, y + row)})
          if (chroma) *chroma = 128;
      }
    }
    x += kGlyphWidth;
  }
}

void DrawStatusText(const ResourceBitmap& glyphs, std::u16string_view text, int x, int y,
                    const StatusLook& given, const BoardFrame& frame) {
  StatusLook look = given;
  look.textOpacity = std::clamp(look.textOpacity, 0, 100);
  look.backOpacity = std::clamp(look.backOpacity, 0, 100);
  if (!glyphs.Loaded() || (look.textOpacity < 1 && look.backOpacity < 1)) return;
  for (char16_t c : text) {
    // The comparison includes equality: in a width of 720 a character at x 704 is drawn, one at
    // 712 is not.
    if (x + kGlyphWidth >= frame.Width()) break;
    StatusGlyph(glyphs, c, x, y, look, frame);
    x += kGlyphWidth;
  }
}

std::string TenthsClock(long long tenths) {
  // 452967 tenths give "12:34:56:7". Hours are not wrapped at 24 and may take more than two
  // digits.
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%01lld", tenths / 36000, tenths / 600 % 60,
                tenths / 10 % 60, tenths % 10);
  return text;
}

}  // namespace monitor
