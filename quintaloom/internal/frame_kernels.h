// The horizontal scalers of the MPEG-4 encoder component, on lines in the board's grouped
// 4:2:2 layout (media_files/board_layout.h): halving any width that is a multiple of 32, and
// 720 pixels to 320 with quarter-pixel weights. The 720-to-352 step is board_image's
// Decimate720To352. Each has a plain form (the reference) and a vector form with the same
// bytes, chosen from the processor's level (platform/cpu, capped by KR4_CPU) or
// SetQuintIsaOverride.
#pragma once

#include <cstdint>

namespace quint {

// `lines` lines of srcWidth pixels (a multiple of 32, 2 x srcWidth bytes apart) into lines
// of srcWidth / 2 pixels: out[j] = avg(x[2j], avg(x[2j-1], x[2j+1])), avg rounding up,
// x[-1] read as x[0]; the same within the Cb and within the Cr samples of a line.
using HalveFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, int srcWidth, int lines);
// `lines` lines of 720 pixels (srcStride bytes apart) into lines of 320 (dstStride bytes apart):
// output j sits at source position 9j / 4, out = ((4 - q) x[p] + q x[p + 1] + 2) >> 2 with p and q
// its whole and quarter parts; the same on the Cb and Cr samples at 9k / 4.
using Scale320Fn = void (*)(const std::uint8_t* src, int srcStride, std::uint8_t* dst,
                            int dstStride, int lines);

struct FrameKernels {
  HalveFn halve;
  Scale320Fn scale320;
};

enum class QuintIsa { Scalar = 0, Vector = 1 };

// The best form at the processor's level (KR4_CPU=plain: scalar), or the override, which
// only the processor caps.
QuintIsa CurrentQuintIsa();
// Process-wide override for converters made afterwards; -1 removes it.
void SetQuintIsaOverride(int isa);

const FrameKernels& FrameKernelsFor(QuintIsa isa);

// avg as pavgb computes it.
inline std::uint8_t Average(int a, int b) { return static_cast<std::uint8_t>((a + b + 1) >> 1); }

// One quarter-pixel sample between a and b, q quarters from a.
inline std::uint8_t Quarter(int a, int b, int q) {
  return static_cast<std::uint8_t>(((4 - q) * a + q * b + 2) >> 2);
}

extern const FrameKernels kFramePlainForms;
// The vector halving; the 320 scaler is vector only at the SSSE3 level and above.
HalveFn HalveSse2();
Scale320Fn Scale320Ssse3();

}  // namespace quint
