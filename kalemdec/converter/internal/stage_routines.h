// The stage routines the planners place, found by the codes they join. Null: no such routine.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kalemdec/converter/internal/converter.h"

namespace kalem {

// Where a planar picture's planes lie: Y, then V, then U, with proportional paddings.
template <class Byte>
struct Planes {
  Byte* y;
  Byte* v;
  Byte* u;
  int yStride, cStride, cWidth, cRows;
};

template <class Byte>
Planes<Byte> PlanesOf(Byte* base, uint32_t code, int width, int height, int padding) {
  const int sx = code == CF_YUV444P ? 0 : code == CF_YUV411P ? 2 : 1;
  const int sy = code == CF_YV12 ? 1 : 0;
  Planes<Byte> p;
  p.yStride = width + padding;
  p.cStride = (width + padding) >> sx;
  p.cWidth = width >> sx;
  p.cRows = height >> sy;
  p.y = base;
  p.v = base + p.yStride * height;
  p.u = p.v + p.cStride * p.cRows;
  return p;
}

// The 4:2:0 chroma row of frame row r by field: rows 4k and 4k + 2 take chroma row 2k, rows
// 4k + 1 and 4k + 3 take 2k + 1. A height of 2 more than a multiple of 4 leaves the last
// second-field row without its own chroma row; it takes the last one there is.
inline int FieldChromaRow(int r, int chromaRows) {
  const int row = 2 * (r / 4) + (r & 1);
  return row < chromaRows ? row : chromaRows - 1;
}

// Copy of a YUV code at an unchanged size.
PictureConverterFn YuvCopy(uint32_t code);
// Between planar codes 80, 81, 82 and 87; `fields` picks the field-aware chroma rows of 4:2:0.
PictureConverterFn PlanarToPlanar(uint32_t from, uint32_t to, bool fields);
// Planar 80, 81 or 87 to packed 83 or 84.
PictureConverterFn PlanarToPacked(uint32_t from, uint32_t to);
// Exact halvings into code 80 from code 80 or 87.
enum class Halving { kHeight, kWidth, kBoth };
PictureConverterFn HalvingTo420(uint32_t from, Halving halving);
// Packed 83, 84 to planar 81, and 85 to planar 82.
PictureConverterFn UnpackPacked(uint32_t from);
// Into the 16-pixel groups of code 86 from 81, 82, 83 or 84 (82 with its chroma filter).
PictureConverterFn ToBlock422(uint32_t from, bool fields);
// Out of code 86 into 80-84, 99, 100, 104 and 105.
PictureConverterFn FromBlock422(uint32_t to, bool fields);
// YUV 80, 81 or 87 into RGB 97-100 or 102-105; `plainOnly` keeps 4:2:2 frames to the plain
// arithmetic on every processor (the code-86 paths have no vector form).
enum class RgbForm { kFrames, kFields, kDoubleWidth, kDoubleHeight };
PictureConverterFn YuvToRgb(uint32_t from, uint32_t to, RgbForm form, bool plainOnly = false);

// The plain scaling path, one plane (or RGB picture) at a time.
struct PlainPlane {
  const uint8_t* src;
  int srcStride, sw, sh;
  uint8_t* dst;
  int dstStride, dw, dh;
};

struct PlainGeometry {
  double xratio, yratio;
  int step;        // distance to the vertical neighbour in the same field
  bool twoPasses;  // field mode: rows of each field from that field
  int pixelBytes;  // 1 for planes, 3 or 4 for RGB
  int channels;    // 1 for planes, 3 for RGB (a fourth byte is never written)
};

void ScalePlain(const PlainPlane& plane, const PlainGeometry& geometry);

// The kind of the pixels of RGB codes 97-100 and 102-105.
constexpr RgbKind KindOf(uint32_t code) {
  switch (code) {
    case CF_RGB32_BMP:
    case CF_RGB32:
      return RgbKind::k32;
    case CF_RGB24_BMP:
    case CF_RGB24:
      return RgbKind::k24;
    case CF_RGB565_BMP:
    case CF_RGB565:
      return RgbKind::k565;
    default:
      return RgbKind::k555;
  }
}

// Calls f with the RGB code as a compile-time constant; null for other codes.
template <class F>
PictureConverterFn ForRgbCode(uint32_t code, F f) {
  switch (code) {
    case CF_RGB555_BMP:
      return f(std::integral_constant<uint32_t, CF_RGB555_BMP>{});
    case CF_RGB565_BMP:
      return f(std::integral_constant<uint32_t, CF_RGB565_BMP>{});
    case CF_RGB24_BMP:
      return f(std::integral_constant<uint32_t, CF_RGB24_BMP>{});
    case CF_RGB32_BMP:
      return f(std::integral_constant<uint32_t, CF_RGB32_BMP>{});
    case CF_RGB555:
      return f(std::integral_constant<uint32_t, CF_RGB555>{});
    case CF_RGB565:
      return f(std::integral_constant<uint32_t, CF_RGB565>{});
    case CF_RGB24:
      return f(std::integral_constant<uint32_t, CF_RGB24>{});
    case CF_RGB32:
      return f(std::integral_constant<uint32_t, CF_RGB32>{});
    default:
      return nullptr;
  }
}

// A core routine between From and To with the bitmap headers handled: a header source gives
// the pixel start and row padding, a header destination is written first and gives its own
// padding, and the rows are read the other way when exactly one side is a bitmap (stored bottom
// row first).
template <PictureConverterFn Core, uint32_t From, uint32_t To>
void BitmapAdapted(const ColorConverter& c, const uint8_t* src, uint8_t* dst, int w, int h, int sp,
                   int dp) {
  if constexpr (IsBitmapCode(From)) {
    BitmapInfoHeader info;
    std::memcpy(&info, src, sizeof(info));
    sp = static_cast<int>(BitmapRowPadding(info));
    src += BitmapPixelOffset(From, info.biCompression);
  }
  if constexpr (IsBitmapCode(To)) dst = WriteBitmapHeader(To, w, h, &dp, dst);
  Core(c, src, dst, w, IsBitmapCode(From) != IsBitmapCode(To) ? -h : h, sp, dp);
}

// RGB of any code into planar 80 (progressive or `interlaced` chroma), 81 (32- and 24-bit
// only) or 82; and between RGB codes (16-bit ones only into 24, 32 or their own kind).
PictureConverterFn RgbToYuvStage(uint32_t from, uint32_t to, bool interlaced);
PictureConverterFn RgbToRgbStage(uint32_t from, uint32_t to);

}  // namespace kalem
