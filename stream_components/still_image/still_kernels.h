// The still-image kernel table: one plain form per role (the reference) and fast forms with the
// same results. Callers check sizes; the forms trust them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_components/still_image/image_convert.h"

namespace stillimg {

// `rows` board-layout lines of `width` pixels (a multiple of 16), one after another, into rows
// of 3 x width bytes, row r at dst + 3 x stride x r.
using RowsFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, int width, int rows,
                        int stride);
// One RGB24 row of `width` pixels (at least 2) into width / 2 pixels: pixel 0 = (3 p0 + p1) / 4,
// pixel k = (p(2k-1) + 2 p(2k) + p(2k+1)) / 4, per byte, rounded down.
using HalveRowFn = void (*)(const std::uint8_t* src, int width, std::uint8_t* dst);
// dst = (a + 2 b + c) / 4 per byte, rounded down, over `count` bytes.
using SmoothRowsFn = void (*)(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c,
                              std::uint8_t* dst, std::size_t count);
// dst = a + floor((b - a) fraction / 32768) per byte over `count` bytes; fraction < 32768.
using BlendRowsFn = void (*)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst,
                             std::size_t count, int fraction);

struct StillKernels {
  RowsFn rgbRows;
  RowsFn greyRows;
  HalveRowFn halveRow;
  SmoothRowsFn smoothRows;
  BlendRowsFn blendRows;
};

const StillKernels& StillKernelsFor(StillIsa isa);

// The board layout's block of 16 pixels: 16 luma, 8 Cb, 8 Cr bytes.
inline constexpr int kBlockBytes = 32;
inline constexpr int kBlockPixels = 16;
inline constexpr int kCbOffset = 16;
inline constexpr int kCrOffset = 24;

// The colour factors over 65536, applied to 4 x (chroma - 128) as pmulhw does.
inline constexpr int kBlueU = 28409;
inline constexpr int kGreenU = -5373;
inline constexpr int kGreenV = -11517;
inline constexpr int kRedV = 22528;

inline int HighHalf(int a, int b) { return (a * b) >> 16; }
inline std::uint8_t Clamp(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}
// A conversion of rows from the conversion of one row.
template <void (*Row)(const std::uint8_t* src, std::uint8_t* dst, int width)>
void EachRow(const std::uint8_t* src, std::uint8_t* dst, int width, int rows, int stride) {
  const std::ptrdiff_t step = 3 * static_cast<std::ptrdiff_t>(stride);
  for (int r = 0; r < rows; ++r, src += 2 * width, dst += step) Row(src, dst, width);
}

// Output pixel k >= 1 of a halved row from the input pixel p = 2k and its two neighbours.
inline void HalvePixel(const std::uint8_t* p, std::uint8_t* out) {
  for (int c = 0; c < 3; ++c)
    out[c] = static_cast<std::uint8_t>((p[c - 3] + 2 * p[c] + p[c + 3]) >> 2);
}

// The plain forms and the SSE2 forms; the AVX2 table takes SSE2's where wider registers do
// not pay.
extern const StillKernels kPlainStill;
extern const StillKernels kSse2Still;
const StillKernels& Avx2Still();

}  // namespace stillimg
