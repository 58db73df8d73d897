// What the overlay and status monitors share: their bitmaps (the logo, resource 227, and
// the character set, resource 228, compiled into the library), a clipped view of a board
// frame, the glyph lookup and the two ways of drawing text, and the clock text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gui/types.h"
#include "win32/types.h"

namespace monitor {

constexpr WORD kLogoResource = 227;
constexpr WORD kGlyphsResource = 228;
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;

// A bitmap resource of this library loaded as an 8-bit DIB section; rows read top-down.
class ResourceBitmap {
 public:
  ResourceBitmap() = default;
  ~ResourceBitmap() { Free(); }
  ResourceBitmap(const ResourceBitmap&) = delete;
  ResourceBitmap& operator=(const ResourceBitmap&) = delete;

  // False (and nothing loaded) when the resource is missing or not 8 bits per pixel.
  bool Load(WORD id);
  void Free();
  bool Loaded() const { return bits_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const BYTE* Row(int y) const;

 private:
  HBITMAP bitmap_ = 0;
  const BYTE* bits_ = nullptr;
  int width_ = 0, height_ = 0, stride_ = 0;
  bool bottomUp_ = false;
};

// A board 4:2:2 frame (groups of 16 luma, 8 Cb, 8 Cr bytes) of `lines` memory lines of
// 2 x width bytes. Every accessor answers null outside the frame, so drawing is clipped.
class BoardFrame {
 public:
  BoardFrame(BYTE* data, int width, int lines) : data_(data), width_(width), lines_(lines) {}
  int Width() const { return width_; }
  int Lines() const { return lines_; }
  BYTE* Luma(int x, int y) const { return At(x, y, x % 16); }
  // The chroma bytes of the pixel pair that holds pixel x.
  BYTE* Cb(int x, int y) const { return At(x, y, 16 + x % 16 / 2); }
  BYTE* Cr(int x, int y) const { return At(x, y, 24 + x % 16 / 2); }

 private:
  BYTE* At(int x, int y, int inGroup) const;

  BYTE* data_;
  int width_, lines_;
};

// Row `row` of the glyph of a character code; codes outside 32 .. 131 (and a character
// set too small for the code) give a blank glyph.
const BYTE* GlyphRow(const ResourceBitmap& glyphs, std::uint32_t code, int row);

// The overlay's text: glyph bytes become the luma of the character's pixels and their
// chroma becomes 128, 8 pixels per character from (x, y).
void DrawGlyphs(const ResourceBitmap& glyphs, std::string_view text, int x, int y,
                const BoardFrame& frame);

struct StatusLook {
  int textLuma, backLuma;
  int textOpacity, backOpacity;  // percent
};
// The status line: stops at the first character whose right edge reaches the frame's width;
// glyph bytes 0 are background, 255 text, others luma 0.
void DrawStatusText(const ResourceBitmap& glyphs, std::u16string_view text, int x, int y,
                    const StatusLook& look, const BoardFrame& frame);

// "hh:mm:ss:t" of a time in tenths of a second.
std::string TenthsClock(long long tenths);

}  // namespace monitor
