/*
 * Draws into an overlay canvas that stores two separate fields of 4:2:2 pixel pairs, followed by
 * the alpha of both fields. FillCanvas resets it, BlitDib converts a bitmap into it, and DirtyArea
 * gathers the changed region as one rectangle. Positions are kept even throughout, since a pixel
 * pair shares its chroma and a line pair spans both fields.
 */
#include "stream_components/internal/osd_canvas.h"

#include <algorithm>
#include <cstring>

namespace osd {
namespace {

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// One pixel pair (blue, green, red first) as Cr, Y0, Cb, Y1; chroma from the first pixel.
void ConvertPair(const std::uint8_t* p0, const std::uint8_t* p1, std::uint8_t* out) {
  // The weights of each chroma sum add up to 0, so any grey gives 128. Those of luma add up to
  // 4092 of 4096, so white gives 254.
  const int b = p0[0], g = p0[1], r = p0[2];
  out[0] = Clamp((512 * r - 429 * g - 83 * b) / 1024 + 128);
  out[1] = Clamp((1225 * r + 2404 * g + 463 * b) / 4096);
  out[2] = Clamp((512 * b - 339 * g - 173 * r) / 1024 + 128);
  out[3] = Clamp((1225 * p1[2] + 2404 * p1[1] + 463 * p1[0]) / 4096);
}

// Rounds towards minus infinity, also below zero: 5 becomes 4 and -3 becomes -4.
int RoundDownToEven(int value) { return value & ~1; }

}  // namespace

void FillCanvas(std::uint8_t* canvas, std::uint32_t pairValue) {
  std::uint8_t pair[4];
  std::memcpy(pair, &pairValue, sizeof pair);
  for (std::size_t i = 0; i < kAlphaOffset; i += 4) std::memcpy(canvas + i, pair, sizeof pair);
  std::memset(canvas + kAlphaOffset, 0, 2 * kAlphaFieldBytes);
}

void BlitDib(std::uint8_t* canvas, const BITMAPINFOHEADER& header, const std::uint8_t* pixels,
             int x, int y, int alpha) {
  const int x0 = RoundDownToEven(x), firstLine = y >> 1;
  if (x0 >= kCanvasWidth || firstLine >= kFieldLines) return;
  // The height must be positive, as rows are read bottom-up. An odd height loses its last image
  // line, because lines are copied in pairs, one to each field.
  const int bytesPerPixel = header.biBitCount / 8, height = header.biHeight;
  const int width = std::min(RoundDownToEven(header.biWidth), kCanvasWidth - x0);
  const int lines = std::min(height / 2, kFieldLines - firstLine);
  const std::size_t rowBytes = DibRowBytes(header);
  // Starts at the first line inside the canvas: with firstLine -3, i begins at 3 and the target
  // line at 0. The column loop below clips the left edge the same way.
  for (int i = std::max(0, -firstLine); i < lines; ++i) {
    for (int field = 0; field < 2; ++field) {
      // Bottom-up rows: image line n is row height - 1 - n.
      const std::uint8_t* row = pixels + (height - 1 - (2 * i + field)) * rowBytes;
      const std::size_t line = firstLine + i;
      std::uint8_t* out = canvas + field * kFieldBytes + line * kLineBytes;
      std::uint8_t* alphaOut =
          canvas + kAlphaOffset + field * kAlphaFieldBytes + line * kCanvasWidth;
      for (int c = std::max(0, -x0); c < width; c += 2) {
        const std::uint8_t* p0 = row + c * bytesPerPixel;
        const std::uint8_t* p1 = p0 + bytesPerPixel;
        ConvertPair(p0, p1, out + 2 * (x0 + c));
        // 32-bit pixels bring their own alpha; others all get the alpha argument.
        alphaOut[x0 + c] = bytesPerPixel == 4 ? p0[3] : static_cast<std::uint8_t>(alpha);
        alphaOut[x0 + c + 1] = bytesPerPixel == 4 ? p1[3] : static_cast<std::uint8_t>(alpha);
      }
    }
  }
}

void DirtyArea::Grow(int left, int top, int right, int bottom) {
  // Rounds edges the way BlitDib does: left 5 and right 15 become 4 and 14, the columns it writes
  // for a width of 10 at x 5.
  auto even = [](int value, int limit) { return RoundDownToEven(std::clamp(value, 0, limit)); };
  const RECT added{even(left, kCanvasWidth), even(top, kCanvasHeight), even(right, kCanvasWidth),
                   even(bottom, kCanvasHeight)};
  if (added.left >= added.right || added.top >= added.bottom) return;
  // An empty area is replaced, not joined, or its old corner would stretch the result.
  if (Empty()) {
    rect_ = added;
    return;
  }
  rect_ = {std::min(rect_.left, added.left), std::min(rect_.top, added.top),
           std::max(rect_.right, added.right), std::max(rect_.bottom, added.bottom)};
}

}  // namespace osd
