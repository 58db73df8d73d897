// Writes the monitors' two bitmaps as a C++ source of BMP bytes: the 46 x 23 logo and
// the 800 x 16 character set (8 x 16 glyphs for the codes 32 to 131 side by side), both
// 8 bits per pixel with a grey palette. Glyph bytes are 0 or 255 only, since the status
// line tells text from background by those two values.
// Usage: make_monitor_bitmaps OUTPUT.cpp
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gui/gdi.h"
#include "gui/types.h"

namespace {

constexpr int kGlyphWidth = 8, kGlyphHeight = 16, kFirstCode = 32, kGlyphCount = 100;
constexpr int kLastPrintable = 126;  // the codes past it stay blank: the font has no glyph there
constexpr int kLogoWidth = 46, kLogoHeight = 23;

// A picture of bytes, rows top-down.
struct Grey {
  int width, height;
  std::vector<BYTE> bytes;
  BYTE& At(int x, int y) { return bytes[size_t(y) * width + x]; }
};

template <class T>
void Append(std::vector<BYTE>& out, const T& value) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

// An 8-bit bottom-up BMP file with a grey palette.
std::vector<BYTE> BmpOf(const Grey& picture) {
  const int stride = (picture.width + 3) & ~3;
  const DWORD offset = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + 256 * 4;
  const DWORD imageBytes = DWORD(stride) * picture.height;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  file.bfSize = offset + imageBytes;
  file.bfOffBits = offset;
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = picture.width;
  info.biHeight = picture.height;
  info.biPlanes = 1;
  info.biBitCount = 8;
  info.biSizeImage = imageBytes;
  info.biClrUsed = 256;
  std::vector<BYTE> out;
  Append(out, file);
  Append(out, info);
  for (int level = 0; level < 256; ++level)
    Append(out, RGBQUAD{BYTE(level), BYTE(level), BYTE(level), 0});
  for (int y = picture.height - 1; y >= 0; --y) {
    const BYTE* row = &picture.bytes[size_t(y) * picture.width];
    out.insert(out.end(), row, row + picture.width);
    out.insert(out.end(), size_t(stride - picture.width), BYTE(0));
  }
  return out;
}

// The glyphs, white on black in a 24-bit DIB, cut to 0 and 255 at half coverage.
bool RenderGlyphs(Grey* glyphs) {
  HDC dc = CreateCompatibleDC(0);
  BITMAPINFO info{};
  info.bmiHeader = {
      sizeof(BITMAPINFOHEADER), glyphs->width, -glyphs->height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, 0, 0);
  // 13 pixels to the em gives DejaVu Sans Mono an advance of 8 and a cell of 15 rows.
  HFONT font = CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans Mono");
  if (!dc || !bitmap || !bits || !font) return false;
  SelectObject(dc, bitmap);
  SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkColor(dc, RGB(0, 0, 0));
  for (int i = 0; i + kFirstCode <= kLastPrintable; ++i) {
    const char code = char(kFirstCode + i);
    if (!TextOutA(dc, i * kGlyphWidth, 0, &code, 1)) return false;
  }
  GdiFlush();
  const int stride = (glyphs->width * 3 + 3) & ~3;
  for (int y = 0; y < glyphs->height; ++y)
    for (int x = 0; x < glyphs->width; ++x)
      glyphs->At(x, y) = static_cast<const BYTE*>(bits)[y * stride + x * 3 + 1] >= 112 ? 255 : 0;
  DeleteObject(font);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return true;
}

// The logo's bytes are inverted when drawn (luma = 255 - byte): a light plate with a dark
// frame, a play triangle and three level bars rising to the right.
Grey DrawLogo() {
  Grey logo{kLogoWidth, kLogoHeight, std::vector<BYTE>(size_t(kLogoWidth) * kLogoHeight, 0)};
  for (int y = 0; y < kLogoHeight; ++y)
    for (int x = 0; x < kLogoWidth; ++x) {
      const bool frame = x < 2 || y < 2 || x >= kLogoWidth - 2 || y >= kLogoHeight - 2;
      logo.At(x, y) = frame ? 200 : 40;
    }
  for (int x = 6; x < 18; ++x)  // triangle pointing right, 5 .. 17 rows tall
    for (int y = 5 + (x - 6) / 2; y <= 17 - (x - 6) / 2; ++y) logo.At(x, y) = 255;
  const int barTops[3] = {13, 9, 5};
  for (int bar = 0; bar < 3; ++bar)
    for (int x = 22 + bar * 7; x < 27 + bar * 7; ++x)
      for (int y = barTops[bar]; y <= 17; ++y) logo.At(x, y) = 235;
  return logo;
}

void WriteArray(std::ofstream& out, const char* name, const std::vector<BYTE>& bytes) {
  out << "extern const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i)
    out << (i % 24 ? "" : "\n   ") << ' ' << int(bytes[i]) << ',';
  out << "\n};\nextern const std::size_t " << name << "Size = sizeof " << name << ";\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_monitor_bitmaps OUTPUT.cpp\n");
    return 2;
  }
  Grey glyphs{kGlyphWidth * kGlyphCount, kGlyphHeight,
              std::vector<BYTE>(size_t(kGlyphWidth) * kGlyphCount * kGlyphHeight, 0)};
  if (!RenderGlyphs(&glyphs)) {
    std::fprintf(stderr, "make_monitor_bitmaps: cannot render DejaVu Sans Mono\n");
    return 1;
  }
  std::ofstream out(argv[1]);
  out << "// Made by make_monitor_bitmaps at build time.\n#include <cstddef>\n";
  WriteArray(out, "kMonitorLogoBmp", BmpOf(DrawLogo()));
  WriteArray(out, "kMonitorGlyphsBmp", BmpOf(glyphs));
  if (!out.flush()) {
    std::fprintf(stderr, "make_monitor_bitmaps: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
