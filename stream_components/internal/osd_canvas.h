// The OSD canvas in the "422A" still-image layout: 720 x 576 pixel pairs (Cr, Y0, Cb, Y1),
// field after field, then an alpha plane of one byte per pixel, field after field. Pictures
// reach it as bottom-up DIBs (24 bits with rows padded to 4 bytes, or 32 bits), converted to
// YCbCr and written over what was there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gui/types.h"

namespace osd {

inline constexpr int kCanvasWidth = 720;
inline constexpr int kCanvasHeight = 576;
inline constexpr int kFieldLines = kCanvasHeight / 2;
inline constexpr std::size_t kLineBytes = 2 * kCanvasWidth;
inline constexpr std::size_t kFieldBytes = kLineBytes * kFieldLines;
inline constexpr std::size_t kAlphaOffset = 2 * kFieldBytes;
inline constexpr std::size_t kAlphaFieldBytes = kCanvasWidth * kFieldLines;
// The bytes a "422A" picture packet carries, and the canvas packet's buffer.
inline constexpr std::size_t kPictureBytes = 1296000;
inline constexpr std::size_t kCanvasBufferBytes = 1728000;

// Fills every pixel pair with the 32-bit value (little-endian) and the alpha plane with 0.
void FillCanvas(std::uint8_t* canvas, std::uint32_t pairValue);

// Writes a bottom-up DIB of 24 or 32 bits with its top-left corner at (x, y): x rounded down
// to even, image line 2i to line y/2 + i of field 1 and line 2i + 1 to the same line of field
// 2, both rounded down. Only the part on the canvas is written. Alpha: `alpha` for 24 bits,
// the pixels' own for 32.
void BlitDib(std::uint8_t* canvas, const BITMAPINFOHEADER& header, const std::uint8_t* pixels,
             int x, int y, int alpha);

// Bytes of one DIB row: padded to four.
inline std::size_t DibRowBytes(const BITMAPINFOHEADER& header) {
  return (static_cast<std::size_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
}

// The area changed since the canvas was last delivered; edges rounded down to even and
// kept on the canvas.
class DirtyArea {
 public:
  void Grow(int left, int top, int right, int bottom);
  void Clear() { rect_ = {}; }
  bool Empty() const { return rect_.left == rect_.right; }
  const RECT& Rect() const { return rect_; }

 private:
  RECT rect_{};
};

}  // namespace osd
