// Plain forms of the horizontal scalers: the reference the vector forms must equal.
#include <cstddef>

#include "quintaloom/internal/frame_kernels.h"

namespace quint {
namespace {

constexpr int kLayoutGroupBytes = 32;

// The samples of one component of a grouped line: luma (16 per group) or Cb or Cr (8).
struct Component {
  int offset, perGroup;
  // Byte position of sample i: whole groups first, then the place inside the group. Luma sample 17
  // is at 32 + 0 + 1 = 33, Cr sample 9 at 32 + 24 + 1 = 57.
  std::size_t At(int i) const {
    return std::size_t(i / perGroup) * kLayoutGroupBytes + offset + i % perGroup;
  }
};

constexpr Component kComponents[] = {{0, 16}, {16, 8}, {24, 8}};

void HalveComponent(const std::uint8_t* in, std::uint8_t* out, Component c, int outCount) {
  for (int j = 0; j < outCount; ++j) {
    // The first output has no left neighbour, so sample 0 stands in for it.
    const int before = in[c.At(j == 0 ? 0 : 2 * j - 1)];
    out[c.At(j)] = Average(in[c.At(2 * j)], Average(before, in[c.At(2 * j + 1)]));
  }
}

void Halve(const std::uint8_t* src, std::uint8_t* dst, int srcWidth, int lines) {
  if (srcWidth <= 0 || srcWidth % 32 != 0 || lines <= 0) return;
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* in = src + std::size_t(line) * 2 * srcWidth;
    std::uint8_t* out = dst + std::size_t(line) * srcWidth;
    // Halving 704 pixels gives 352 luma samples and 176 each of Cb and Cr.
    for (const Component& c : kComponents)
      HalveComponent(in, out, c, srcWidth / 2 * c.perGroup / 16);
  }
}

void ScaleComponent(const std::uint8_t* in, std::uint8_t* out, Component c, int outCount) {
  for (int j = 0; j < outCount; ++j) {
    // Output 3 sits at 27 / 4, so p = 6 and q = 3. The last luma output, 319, gives p = 717 and
    // reads sample 718, still inside the 720; the last chroma output, 159, reads 358 of 360.
    const int p = 9 * j / 4, q = 9 * j % 4;
    out[c.At(j)] = Quarter(in[c.At(p)], in[c.At(p + 1)], q);
  }
}

void Scale320(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int lines) {
  for (int line = 0; line < lines; ++line) {
    const std::uint8_t* in = src + std::size_t(line) * srcStride;
    std::uint8_t* out = dst + std::size_t(line) * dstStride;
    for (const Component& c : kComponents) ScaleComponent(in, out, c, 320 * c.perGroup / 16);
  }
}

}  // namespace

const FrameKernels kFramePlainForms = {Halve, Scale320};

}  // namespace quint
