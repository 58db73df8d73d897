// Plain forms of the resizer's kernels: the reference the SSE2 forms must equal.
#include "board_control/image_scaling/image_kernels.h"

namespace boardimg {
namespace {

// (((left + right + 1) >> 1) + centre + 1) >> 1, as two pavgb steps.
std::uint8_t Smooth(int left, int centre, int right) {
  // Both halvings round up, so 0, 0, 1 gives 1 although the exact mean is 0.25; one combined
  // rounding would no longer equal the SSE2 form.
  return static_cast<std::uint8_t>((((left + right + 1) >> 1) + centre + 1) >> 1);
}

std::uint8_t Average(int a, int b) { return static_cast<std::uint8_t>((a + b + 1) >> 1); }

// Component samples of a line: luma (16 per block) or one chroma component (8 per block).
struct Samples {
  const std::uint8_t* line;
  int offset, perBlock;
  // Steps over the other components' bytes: luma 17 is byte 33, and Cb 9, with offset 16, is byte
  // 32 + 16 + 1 = 49.
  int operator[](int i) const { return line[(i / perBlock) * kBlockBytes + offset + i % perBlock]; }
};

struct Output {
  std::uint8_t* line;
  int offset, perBlock;
  std::uint8_t& operator[](int i) const {
    return line[(i / perBlock) * kBlockBytes + offset + i % perBlock];
  }
};

// The last output reads sample first + 2 * count; for luma at width 720 that is 7 + 704 = 711,
// inside the odd last block that the width rule guarantees.
void DecimateComponent(Samples in, Output out, int count, int first) {
  for (int k = 0; k < count; ++k)
    out[k] = Smooth(in[first + 2 * k], in[first + 1 + 2 * k], in[first + 2 + 2 * k]);
}

// count is in output samples; three inputs 10, 20, 31 give 10 and 26, the second being the
// rounded-up mean of the last two.
void ScaleComponent(Samples in, Output out, int count) {
  for (int j = 0; j < count / 2; ++j) {
    out[2 * j] = static_cast<std::uint8_t>(in[3 * j]);
    out[2 * j + 1] = Average(in[3 * j + 1], in[3 * j + 2]);
  }
}

void ResampleLine(const std::uint8_t* src, int srcCount, std::uint8_t* dst, int dstCount,
                  std::uint32_t start, std::uint32_t step) {
  std::uint32_t p = start;
  for (int i = 0; i < dstCount; ++i, p += step) {
    // The fraction drops to 15 bits, which keeps it positive as a signed 16-bit factor in the SSE2
    // form; Interpolate doubles the difference to make up for it.
    const int at = static_cast<int>(p >> 16);
    dst[i] =
        Interpolate(src[at], src[NextSample(at, srcCount)], static_cast<int>((p & 0xFFFF) >> 1));
  }
}

void BlendLine(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* dst, int count,
               int fraction) {
  for (int i = 0; i < count; ++i) dst[i] = Interpolate(a[i], b[i], fraction);
}

void Decimate(const std::uint8_t* src, int sourceWidth, std::uint8_t* dst, int lines) {
  // Width 720 gives 22 whole pairs of blocks; the odd block feeds only the last outputs.
  const int blocks = sourceWidth / (2 * kBlockPixels);
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* in = src + static_cast<std::size_t>(line) * 2 * sourceWidth;
    std::uint8_t* out = dst + static_cast<std::size_t>(line) * blocks * kBlockBytes;
    DecimateComponent({in, 0, 16}, {out, 0, 16}, blocks * 16, 7);
    DecimateComponent({in, kCbOffset, 8}, {out, kCbOffset, 8}, blocks * 8, 3);
    DecimateComponent({in, kCrOffset, 8}, {out, kCrOffset, 8}, blocks * 8, 3);
  }
}

void Scale(const std::uint8_t* src, std::uint8_t* dst, int groups) {
  for (int g = 0; g < groups; ++g) {
    const std::uint8_t* in = src + static_cast<std::size_t>(g) * 3 * kBlockBytes;
    std::uint8_t* out = dst + static_cast<std::size_t>(g) * 2 * kBlockBytes;
    ScaleComponent({in, 0, 16}, {out, 0, 16}, 32);
    ScaleComponent({in, kCbOffset, 8}, {out, kCbOffset, 8}, 16);
    ScaleComponent({in, kCrOffset, 8}, {out, kCrOffset, 8}, 16);
  }
}

}  // namespace

const ImageKernels kPlainForms{ResampleLine, BlendLine, Decimate, Scale};

}  // namespace boardimg
