// Still-image conversions of the board's 4:2:2 pictures (media_files/board_layout.h): colour or
// grey 24-bit rows in blue, green, red order, and a scaler of packed RGB24 pictures. Each
// kernel has a plain form (the reference) and SSE2 forms (AVX2 where it pays) with the same
// results, chosen from the processor's level (platform/cpu, capped by KR4_CPU) or
// SetStillIsaOverride.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace stillimg {

enum class StillIsa { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The forms the conversions use: the best at the processor's level (KR4_CPU caps it), or
// the override, which only the processor caps.
StillIsa CurrentStillIsa();
// Process-wide override for calls made afterwards; -1 removes it.
void SetStillIsaOverride(int isa);

// Rows of `width` pixels (a multiple of 16) from source lines that follow each other; row r
// goes 3 x stride x r bytes after dst (a negative stride builds a bottom-up picture). Exactly
// 3 x width bytes are written per row. Colour: blue = Y + 1.7339 u, green = Y - 0.3279 u -
// 0.7029 v, red = Y + 1.375 v, clamped, with the luma as it stands.
void Convert422ToRgb24(const std::uint8_t* src, std::uint8_t* dst, int width, int rows, int stride);
// The luma in all three bytes; arguments in the order the image encoder has always used.
void Convert422ToGrey24(std::uint8_t* dst, const std::uint8_t* src, int width, int rows,
                        int stride);

// Scales packed RGB24 pictures (rows of exactly 3 x width bytes): halving with a (1, 2, 1)
// kernel while a factor of two remains, then linear interpolation in 15-bit fixed point. The
// two work buffers grow to the largest picture seen and are kept between calls.
class RgbScaler {
 public:
  RgbScaler() = default;
  RgbScaler(const RgbScaler&) = delete;
  RgbScaler& operator=(const RgbScaler&) = delete;

  // Sizes must be positive; src and dst must not overlap.
  void Resize(const std::uint8_t* src, std::uint8_t* dst, int srcWidth, int srcHeight, int dstWidth,
              int dstHeight);

 private:
  void Reserve(std::size_t bytes);

  std::size_t capacity_ = 0;
  std::unique_ptr<std::uint8_t[]> work_[2];
};

}  // namespace stillimg
