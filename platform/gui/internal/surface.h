// Pixels in memory as GDI draws them (internal): a bitmap or the desktop framebuffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/types.h"

namespace gui {

// Colours inside the layer are 0x00RRGGBB (BGRX byte order); COLORREF is 0x00BBGGRR.
inline uint32_t FromColorRef(COLORREF c) {
  return (DWORD(GetRValue(c)) << 16) | (DWORD(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF ToColorRef(uint32_t rgb) { return RGB(rgb >> 16, rgb >> 8, rgb); }

struct Surface {
  BYTE* bits = nullptr;  // the top row
  ptrdiff_t stride = 0;  // bytes from a row to the one below (negative for bottom-up DIBs)
  int width = 0;
  int height = 0;
  int bpp = 32;                     // 8, 24 or 32
  const RGBQUAD* colors = nullptr;  // 8 bits
  int colorCount = 0;

  BYTE* Row(int y) const { return bits + y * stride; }
  uint32_t Read(int x, int y) const;
  void Write(int x, int y, uint32_t rgb) const;
  // Mixes the colour into the pixel by alpha (0..255).
  void Blend(int x, int y, uint32_t rgb, int alpha) const;
  void Fill(const RECT& area, uint32_t rgb) const;  // area inside the surface
};

// Where a device context draws: its surface, the clip rectangle and the place of the
// DC's logical (0, 0), both in surface pixels.
struct Target {
  Surface surface;
  RECT clip{};
  POINT origin{};
};

// Copies src's rectangle onto dst's, nearest sample; negative sizes mirror. Rectangles
// are in each target's logical coordinates (x, y, width, height).
void Stretch(const Target& dst, int x, int y, int width, int height, const Target& src, int sx,
             int sy, int sw, int sh);

}  // namespace gui
