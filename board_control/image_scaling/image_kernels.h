// The resizer's kernel table: one plain form per role (the reference) and SSE2 forms with the
// same results. Callers check sizes; the forms trust them.
#pragma once

#include <cstdint>

#include "board_control/image_scaling/image_resizer.h"

namespace boardimg {

// One plane line of `dstCount` samples from `srcCount`, positions start, start + step, ...
// in 16.16; dstCount is a multiple of 8.
using ResampleLineFn = void (*)(const std::uint8_t* src, int srcCount, std::uint8_t* dst,
                                int dstCount, std::uint32_t start, std::uint32_t step);
// dst = a + floor(2 (b - a) fraction / 65536) for `count` bytes (a multiple of 16), fraction <
// 32768.
using BlendLineFn = void (*)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst,
                             int count, int fraction);
// Board-layout lines of sourceWidth pixels (16 more than a multiple of 32) into lines of
// (sourceWidth / 32) x 16 pixels.
using DecimateFn = void (*)(const std::uint8_t* src, int sourceWidth, std::uint8_t* dst, int lines);
// `groups` runs of three source blocks into two output blocks each.
using ScaleFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, int groups);

struct ImageKernels {
  ResampleLineFn resampleLine;
  BlendLineFn blendLine;
  DecimateFn decimate;
  ScaleFn scale;
};

const ImageKernels& ImageKernelsFor(ImageIsa isa);

// 16.16 step between output samples: (source - 2) / (destination - 1), rounded to nearest.
std::uint32_t ResizeStep(int source, int destination);

// The board layout's 32-byte block of 16 pixels.
inline constexpr int kBlockBytes = 32;
inline constexpr int kBlockPixels = 16;
inline constexpr int kCbOffset = 16;
inline constexpr int kCrOffset = 24;

// The two samples a resampled output lies between; at a line's end the last sample stands for
// the one after it, so a line never reads into the next.
inline int NextSample(int index, int count) { return index + 1 < count ? index + 1 : index; }

// One interpolated sample, as pmulhw computes it.
inline std::uint8_t Interpolate(int a, int b, int fraction) {
  const int value = a + ((2 * (b - a) * fraction) >> 16);
  return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// The plain forms (the reference) and the SSE2 forms.
extern const ImageKernels kPlainForms;
extern const ImageKernels kSse2Forms;

}  // namespace boardimg
