// The converter's row kernels: plain forms (processor class 1), the fixed-point arithmetic of
// the vector forms written plainly (the model), and that arithmetic in SSE2. The SSE2 forms give
// the model's bytes for any count; the converter still hands them only whole steps.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kalem {

// One row from luma and chroma rows; `width` counts destination pixels.
using YuvRowFn = void (*)(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                          int width);
// `count` output samples from a row of samples.
using SampleRowFn = void (*)(const uint8_t* src, uint8_t* dst, int count);
// Bilinear plane scaling in 7-bit fixed point between contiguous planes (rows of exactly
// their width): progressive, the first field stretched over every row, or field by field.
using ScalePlaneFn = void (*)(const uint8_t* src, uint8_t* dst, int sourceWidth, int sourceHeight,
                              int destinationWidth, int destinationHeight);
// `width` RGB pixels of one row into 24-bit pixels.
using RgbRowFn = void (*)(const uint8_t* src, uint8_t* dst, int width);
// Two rows of RGB pixels (32- or 24-bit) into two luma rows and one row of each chroma plane,
// in 16-bit fixed point.
using RgbPairFn = void (*)(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                           uint8_t* u, uint8_t* v, int width);

// Index of the four bare RGB codes 102-105.
inline constexpr int kRgbCodes = 4;
inline int RgbIndex(uint32_t code) { return static_cast<int>(code) - 102; }

struct ConverterKernels {
  // Packed 4:2:2 rows; chroma per pixel pair (pack) or per four pixels (pack411).
  YuvRowFn packYuy2, packUyvy, pack411Yuy2, pack411Uyvy;
  // RGB rows by code 102-105: chroma per pixel pair, per four pixels, and every pixel twice
  // (reading width / 2 source pixels).
  YuvRowFn rgbPairs[kRgbCodes], rgb411[kRgbCodes], rgbDouble[kRgbCodes];
  SampleRowFn halfRow;        // every second sample (plain: 0, 2, ...; vector: 1, 3, ...)
  SampleRowFn doubleSamples;  // every sample twice
  // Same bytes as the plain repacking at any width.
  RgbRowFn rgb32To24, rgb565To24, rgb555To24;
  // The vector arithmetic only (null in the plain table).
  ScalePlaneFn scalePlane, scalePlaneOneField, scalePlaneFields;
  RgbPairFn rgb32To420, rgb24To420;
};

const ConverterKernels& PlainKernels();
const ConverterKernels& ModelKernels();
const ConverterKernels& Sse2Kernels();
// Class 1: plain; classes 2 and 3: SSE2 (isa 1) or the model (isa 0).
const ConverterKernels& KernelsFor(int cpuClass, int isa);

// The vector arithmetic of one pixel: each channel clamped to 0-4080 sixteenths, then >> 4.
struct Rgb8 {
  int r, g, b;
};
inline int Mulhi(int a, int k) { return (a * k) >> 16; }
inline int Saturate16(int x) { return x < -32768 ? -32768 : x > 32767 ? 32767 : x; }
inline int ClampSixteenths(int x) {
  const int biased = Saturate16(x + 28687) & 0xFFFF;
  return biased >= 28687 ? biased - 28687 : 0;
}
inline Rgb8 YuvToRgbFixed(int y, int u, int v) {
  const int luma = Mulhi((y - 16) * 128, 9535);
  const int cr = (v - 128) * 128, cb = (u - 128) * 128;
  const int r = Saturate16(luma + Mulhi(cr, 13074));
  const int g = Saturate16(luma - Saturate16(Mulhi(cr, 6660) + Mulhi(cb, 3211)));
  const int b = Saturate16(luma + Mulhi(cb, 16523));
  return {ClampSixteenths(r) >> 4, ClampSixteenths(g) >> 4, ClampSixteenths(b) >> 4};
}
// The plain arithmetic: double precision, truncated, clamped.
inline int ClampByte(int x) { return x < 0 ? 0 : x > 255 ? 255 : x; }
inline Rgb8 YuvToRgbFloat(int y, int u, int v) {
  const double luma = 1.164 * (y - 16);
  return {ClampByte(static_cast<int>(luma + 1.596 * (v - 128))),
          ClampByte(static_cast<int>(luma - 0.813 * (v - 128) - 0.392 * (u - 128))),
          ClampByte(static_cast<int>(luma + 2.017 * (u - 128)))};
}

// Writes one pixel of code 102-105 (X of code 105 is 0).
template <int Index>
inline void StoreRgb(uint8_t* p, Rgb8 c) {
  if constexpr (Index == 0 || Index == 1) {
    const int word = Index == 0 ? ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3)
                                : ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
    p[0] = static_cast<uint8_t>(word);
    p[1] = static_cast<uint8_t>(word >> 8);
  } else {
    p[0] = static_cast<uint8_t>(c.b);
    p[1] = static_cast<uint8_t>(c.g);
    p[2] = static_cast<uint8_t>(c.r);
    if constexpr (Index == 3) p[3] = 0;
  }
}
inline constexpr int kRgbBytes[kRgbCodes] = {2, 2, 3, 4};

// Chroma layouts of the RGB rows: chroma index of destination pixel x.
enum class RowChroma { kPairs, kFours, kDouble };
template <RowChroma Chroma>
inline int ChromaIndex(int x) {
  return Chroma == RowChroma::kPairs ? x >> 1 : x >> 2;
}
template <RowChroma Chroma>
inline int LumaIndex(int x) {
  return Chroma == RowChroma::kDouble ? x >> 1 : x;
}

// One RGB row in either arithmetic, from destination pixel `from` on (the SSE2 forms finish
// their rows with it).
template <int Index, RowChroma Chroma, bool Fixed>
void RgbRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
            int from = 0) {
  for (int x = from; x < width; ++x) {
    const int l = y[LumaIndex<Chroma>(x)], c = ChromaIndex<Chroma>(x);
    const Rgb8 rgb = Fixed ? YuvToRgbFixed(l, u[c], v[c]) : YuvToRgbFloat(l, u[c], v[c]);
    StoreRgb<Index>(dst + x * kRgbBytes[Index], rgb);
  }
}

// Packed 4:2:2 row from pixel `from` on: Yuy2 order Y0 U Y1 V, else U Y0 V Y1; chroma of
// pixel x at index x >> ChromaShift.
template <bool Yuy2, int ChromaShift>
void PackRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst, int width,
             int from = 0) {
  for (int x = from; x < width; x += 2) {
    const int c = x >> ChromaShift;
    uint8_t* p = dst + 2 * x;
    p[Yuy2 ? 0 : 1] = y[x];
    p[Yuy2 ? 2 : 3] = y[x + 1];
    p[Yuy2 ? 1 : 0] = u[c];
    p[Yuy2 ? 3 : 2] = v[c];
  }
}

// The model's samples 1, 3, 5, ... and the plain samples 0, 2, 4, ...
template <int Phase>
void HalfRow(const uint8_t* src, uint8_t* dst, int count, int from = 0) {
  for (int i = from; i < count; ++i) dst[i] = src[2 * i + Phase];
}
void DoubleSamples(const uint8_t* src, uint8_t* dst, int count, int from = 0);

// 16-bit pixels widened to 8-bit channels, the low bits zero.
struct Bgr {
  int b, g, r;
};
inline Bgr Expand565(int p) { return {(p & 0x1F) << 3, ((p >> 5) & 0x3F) << 2, (p >> 11) << 3}; }
inline Bgr Expand555(int p) {
  return {(p & 0x1F) << 3, ((p >> 5) & 0x1F) << 3, ((p >> 10) & 0x1F) << 3};
}
// Input pixel sizes of the repacking rows, by their source kind.
enum class RgbKind { k32, k24, k565, k555 };
constexpr int BytesOf(RgbKind kind) {
  return kind == RgbKind::k32 ? 4 : kind == RgbKind::k24 ? 3 : 2;
}
template <RgbKind Kind>
inline Bgr ReadPixel(const uint8_t* row, int x) {
  if constexpr (Kind == RgbKind::k32) return {row[4 * x], row[4 * x + 1], row[4 * x + 2]};
  if constexpr (Kind == RgbKind::k24) return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
  const int p = row[2 * x] | row[2 * x + 1] << 8;
  return Kind == RgbKind::k565 ? Expand565(p) : Expand555(p);
}
template <RgbKind Kind>
void RepackTo24(const uint8_t* src, uint8_t* dst, int width, int from = 0) {
  for (int x = from; x < width; ++x) {
    const Bgr p = ReadPixel<Kind>(src, x);
    dst[3 * x] = static_cast<uint8_t>(p.b);
    dst[3 * x + 1] = static_cast<uint8_t>(p.g);
    dst[3 * x + 2] = static_cast<uint8_t>(p.r);
  }
}

// Which source rows a destination row of the scaling kernels reads, and the weight of the
// lower one in 128ths (0: the row alone, and `below` is the row itself).
enum class ScaleMode { kProgressive, kOneField, kFields };
struct ScaleRows {
  int row, below, fy;
};
template <ScaleMode Mode>
ScaleRows ScaleRowsOf(int r, int sourceHeight, int destinationHeight) {
  const uint32_t scale = Mode == ScaleMode::kOneField ? 64 : 128;
  const uint32_t ystep = static_cast<uint32_t>(sourceHeight) * scale / destinationHeight;
  const int field = Mode == ScaleMode::kFields ? (r & 1) : 0;
  const uint32_t ypos = (Mode == ScaleMode::kFields ? static_cast<uint32_t>(r >> 1) : r) * ystep;
  const int step = Mode == ScaleMode::kProgressive ? 1 : 2;
  // The second field of an odd height can end one row short: its last row stands in.
  const int row = std::min(step * static_cast<int>(ypos >> 7) + field, sourceHeight - 1);
  const int fy = row >= sourceHeight - step ? 0 : static_cast<int>(ypos & 127);
  return {row, fy == 0 ? row : row + step, fy};
}
// One destination row of the fixed-point scaler.
void ScaleRowModel(const uint8_t* row, const uint8_t* below, int fy, uint8_t* dst, int sourceWidth,
                   int destinationWidth);
// A whole plane of the fixed-point scaler.
template <ScaleMode Mode>
void ScalePlaneModel(const uint8_t* src, uint8_t* dst, int sw, int sh, int dw, int dh) {
  for (int r = 0; r < dh; ++r) {
    const ScaleRows rows = ScaleRowsOf<Mode>(r, sh, dh);
    ScaleRowModel(src + rows.row * sw, src + rows.below * sw, rows.fy, dst + r * dw, sw, dw);
  }
}

// The fixed-point luma and 4:2:0 chroma of the vector RGB path, from column `from` (even) on.
template <RgbKind Kind>
void RgbPairModel(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                  uint8_t* v, int width, int from = 0) {
  auto luma = [](Bgr p) {
    return ((19595 * p.r) >> 16) + ((19234 * 2 * p.g) >> 16) + ((7470 * p.b) >> 16);
  };
  for (int x = from; x < width; ++x) {
    const Bgr a = ReadPixel<Kind>(row0, x), b = ReadPixel<Kind>(row1, x);
    y0[x] = static_cast<uint8_t>(luma(a));
    y1[x] = static_cast<uint8_t>(luma(b));
    if (x % 2 != 0) continue;
    const int rs = a.r + b.r, gs = a.g + b.g, bs = a.b + b.b;
    const int cr = (((32767 * rs) >> 16) - ((27459 * gs) >> 16) - ((5308 * bs) >> 16) + 256) >> 1;
    const int cb = (((32767 * bs) >> 16) - ((11075 * rs) >> 16) - ((21692 * gs) >> 16) + 256) >> 1;
    v[x / 2] = static_cast<uint8_t>(ClampByte(cr));
    u[x / 2] = static_cast<uint8_t>(ClampByte(cb));
  }
}

}  // namespace kalem
