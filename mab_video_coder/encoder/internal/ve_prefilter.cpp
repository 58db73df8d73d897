/*
 * Smooths the luma of a 4:2:0 picture into an internal buffer, leaving the source untouched. Rows
 * must be packed without padding, and the picture must fit the size given at construction.
 */
#include "mab_video_coder/encoder/internal/ve_prefilter.h"

#include <cstring>

namespace {

int roundUp16(int value) { return (value + 15) & ~15; }

uint8_t smoothed(const uint8_t* at, int stride, int strength) {
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) sum += at[dy * stride + dx];
  }
  const int mean = (sum + 4) / 9;
  // Adding or subtracting 4 rounds to nearest: centre 100, mean 120, strength 2 gives 100 + 44 / 8
  // = 105.
  return static_cast<uint8_t>(at[0] + ((mean - at[0]) * strength + (mean >= at[0] ? 4 : -4)) / 8);
}

}  // namespace

VE_PreFilter::VE_PreFilter(int width, int height)
    : buffer_(static_cast<size_t>(roundUp16(width)) * roundUp16(height) * 3 / 2) {}

const uint8_t* VE_PreFilter::apply(const uint8_t* picture, int width, int height, int strength) {
  if (strength <= 0) return picture;
  const size_t lumaSize = static_cast<size_t>(width) * height;
  // Supplies the chroma and the one-pixel luma border, which the loop skips.
  std::memcpy(buffer_.data(), picture, lumaSize * 3 / 2);
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t* in = picture + static_cast<size_t>(y) * width;
    uint8_t* out = buffer_.data() + static_cast<size_t>(y) * width;
    for (int x = 1; x + 1 < width; ++x) out[x] = smoothed(in + x, width, strength);
  }
  return buffer_.data();
}
