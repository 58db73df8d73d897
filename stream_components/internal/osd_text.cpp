/*
 * Draws text through GDI and turns the result into a picture with alpha. GDI's text drawing
 * supplies no alpha, so RenderOsdText draws in grey or white on black and TextPicture reads the
 * brightness back as coverage. The two steps must therefore get the same backColor and alpha.
 * Measuring and rendering each use a memory device context of their own; the font belongs to the
 * caller and has to outlive the call.
 */
#include "stream_components/internal/osd_text.h"

#include <algorithm>
#include <cstring>

#include "com/hresult.h"

namespace osd {
namespace {

// Negative heights ask GDI for a character height rather than a cell height. Sizes 0 to 8 share
// 11; size 12 gives 16.
constexpr int kHeights[41] = {-11, -11, -11, -11, -11, -11, -11, -11, -11, -12, -13, -15, -16, -17,
                              -19, -21, -21, -21, -24, -24, -27, -27, -29, -32, -32, -35, -35, -35,
                              -37, -37, -37, -37, -37, -37, -37, -37, -48, -48, -48, -48, -48};

// A memory device context with the font selected, released with the object.
class TextDc {
 public:
  explicit TextDc(HFONT font) : dc_(CreateCompatibleDC(0)) {
    if (dc_) SelectObject(dc_, font);
  }
  ~TextDc() {
    if (dc_) DeleteDC(dc_);
  }
  // A copy would delete the same device context a second time.
  TextDc(const TextDc&) = delete;
  TextDc& operator=(const TextDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HDC dc_;
};

COLORREF Grey(int level) {
  const COLORREF byte = static_cast<BYTE>(level);
  return byte | byte << 8 | byte << 16;
}

void PutPixel(std::uint8_t* out, COLORREF color, int alpha) {
  // A COLORREF keeps red in its lowest byte, while DIB pixels are stored blue first.
  out[0] = static_cast<std::uint8_t>(color >> 16);
  out[1] = static_cast<std::uint8_t>(color >> 8);
  out[2] = static_cast<std::uint8_t>(color);
  out[3] = static_cast<std::uint8_t>(alpha);
}

}  // namespace

int FontHeight(int size) { return kHeights[std::clamp(size, 0, 40)]; }

HFONT CreateOsdFont(const std::string& face, int style, int size) {
  // Style bits 0 to 3 are bold, italic, underline and strikeout, so style 5 is bold and
  // underlined.
  return CreateFontA(FontHeight(size), 0, 0, 0, (style & 1) ? FW_BOLD : FW_NORMAL, (style >> 1) & 1,
                     (style >> 2) & 1, (style >> 3) & 1, 0, 3, 2, 2, 49, face.c_str());
}

bool MeasureText(const std::string& text, HFONT font, SIZE* extent) {
  TextDc dc(font);
  return dc.Get() &&
         GetTextExtentPoint32A(dc.Get(), text.c_str(), static_cast<int>(text.size()), extent);
}

HRESULT RenderTextToDib(const std::string& text, HFONT font, COLORREF textColor, COLORREF backColor,
                        DibImage* dib) {
  TextDc dc(font);
  if (!dc.Get()) return S_FALSE;
  SIZE extent{};
  if (!GetTextExtentPoint32A(dc.Get(), text.c_str(), static_cast<int>(text.size()), &extent))
    return E_FAIL;
  BITMAPINFO info{};
  BITMAPINFOHEADER& h = info.bmiHeader;
  h.biSize = sizeof h;
  // An extent of 17 gives 24, and 16 also gives 24, so the width is never 0. A multiple of 8 also
  // makes 24-bit rows a multiple of 4 bytes, without padding; the size below and TextPicture's
  // indexing rely on that.
  h.biWidth = extent.cx - extent.cx % 8 + 8;
  h.biHeight = extent.cy;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biSizeImage = static_cast<DWORD>(h.biWidth * 3 * h.biHeight);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc.Get(), &info, DIB_RGB_COLORS, &bits, 0, 0);
  if (!bitmap || !bits) return E_FAIL;
  HGDIOBJ previous = SelectObject(dc.Get(), bitmap);
  SetTextColor(dc.Get(), textColor);
  SetBkColor(dc.Get(), backColor);
  const RECT box{0, 0, h.biWidth, h.biHeight};
  const BOOL drawn = ExtTextOutA(dc.Get(), 0, 0, ETO_OPAQUE | ETO_CLIPPED, &box, text.c_str(),
                                 static_cast<UINT>(text.size()), nullptr);
  if (drawn) {
    // GDI may batch drawing calls; the flush completes them before the bits are read directly.
    GdiFlush();
    dib->header = h;
    const auto* begin = static_cast<const std::uint8_t*>(bits);
    dib->pixels.assign(begin, begin + h.biSizeImage);
  }
  // A bitmap must be out of the device context before it is deleted. Its bits go with it, so they
  // were copied first.
  SelectObject(dc.Get(), previous);
  DeleteObject(bitmap);
  return drawn ? S_OK : E_FAIL;
}

HRESULT RenderOsdText(const std::string& text, HFONT font, LONG backColor, int alpha,
                      DibImage* dib) {
  return backColor == -1 ? RenderTextToDib(text, font, Grey(alpha), 0, dib)
                         : RenderTextToDib(text, font, 0xFFFFFF, 0, dib);
}

DibImage TextPicture(const DibImage& rendered, COLORREF color, LONG backColor, int alpha,
                     int backAlpha) {
  DibImage picture;
  picture.header = rendered.header;
  picture.header.biBitCount = 32;
  const std::size_t count =
      static_cast<std::size_t>(rendered.header.biWidth) * rendered.header.biHeight;
  picture.header.biSizeImage = static_cast<DWORD>(count * 4);
  picture.pixels.assign(count * 4, 0);
  for (std::size_t i = 0; i < count; ++i) {
    // One channel is enough, since the rendering is grey. Level 0 without a background keeps the
    // zeros assigned above, which is fully transparent.
    const int level = rendered.pixels[3 * i];
    std::uint8_t* out = &picture.pixels[4 * i];
    if (backColor == -1) {
      if (level > 0) PutPixel(out, color, level);
    } else if (level > 0) {
      PutPixel(out, color, alpha);
    } else {
      PutPixel(out, static_cast<COLORREF>(backColor), backAlpha);
    }
  }
  return picture;
}

}  // namespace osd
