// The IEEE 1180 accuracy figures of the video encoder's 8 x 8 inverse transform at each
// processor level: 10000 random blocks per input range and sign, reference double-precision
// DCT and IDCT. Prints the figures; fails when level 1 or 2 exceed the standard's limits or
// level 3 (a 16-bit fast transform that misses two of them) exceeds its own measured bounds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "mpeg_video_encoder/kernels/transform_kernels.h"
#include "mpeg_video_encoder/tests/reference_dct.h"

namespace {

// The standard's generator, on its 32-bit state.
struct Generator {
  uint32_t state = 1;
  long Next(long low, long high) {
    state = state * 1103515245u + 12345u;
    const long i = state & 0x7ffffffe;
    const double x = static_cast<double>(i) / static_cast<double>(0x7fffffff) * static_cast<double>(low + high + 1);
    return static_cast<long>(x) - low;
  }
};

struct Figures {
  int peak = 0;
  double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
  bool Within1180() const {
    return peak <= 1 && worstPixelMse <= 0.06 && overallMse <= 0.02 && worstPixelMean <= 0.015 &&
           std::abs(overallMean) <= 0.0015;
  }
  bool WithinLevel3Bounds() const {
    return peak <= 1 && worstPixelMse <= 0.03 && overallMse <= 0.025 && worstPixelMean <= 0.02 &&
           std::abs(overallMean) <= 0.012;
  }
};

long Clip(double v, long lo, long hi) { return std::clamp(std::lround(v), lo, hi); }

Figures Measure(const venc::KernelChoice& choice, long low, long high, int sign) {
  const venc::TransformKernels kernels = venc::TransformKernelsFor(choice);
  int16_t table[64];
  venc::BuildIdctTable(table, choice.level == 2);
  Generator gen;
  const int blocks = 10000;
  double sumError[64] = {}, sumSquare[64] = {};
  Figures f;
  for (int n = 0; n < blocks; ++n) {
    double pixels[64], coef[64], ref[64];
    for (double& p : pixels) p = static_cast<double>(sign * gen.Next(low, high));
    venc::ReferenceForward(pixels, coef);
    int16_t input[64], out[64], scratch[64];
    double rounded[64];
    for (int i = 0; i < 64; ++i) rounded[i] = input[i] = static_cast<int16_t>(Clip(coef[i], -2048, 2047));
    venc::ReferenceInverse(rounded, ref);
    // Levels 1 and 2 take the coefficients transposed.
    if (choice.level < 3) venc::TransposeBlock8x8(input);
    kernels.inverse[3](input, out, table, scratch);
    for (int i = 0; i < 64; ++i) {
      const long error = std::clamp<long>(out[i], -256, 255) - Clip(ref[i], -256, 255);
      f.peak = std::max(f.peak, static_cast<int>(std::abs(error)));
      sumError[i] += static_cast<double>(error);
      sumSquare[i] += static_cast<double>(error * error);
    }
  }
  for (int i = 0; i < 64; ++i) {
    f.worstPixelMse = std::max(f.worstPixelMse, sumSquare[i] / blocks);
    f.worstPixelMean = std::max(f.worstPixelMean, std::abs(sumError[i] / blocks));
    f.overallMse += sumSquare[i] / (64.0 * blocks);
    f.overallMean += sumError[i] / (64.0 * blocks);
  }
  return f;
}

}  // namespace

int main() {
  const struct { long low, high; } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  bool allWithinBounds = true;
  std::printf("level range      sign peak  pixel-MSE overall-MSE pixel-mean overall-mean  IEEE1180\n");
  for (int level = 1; level <= 3; ++level) {
    for (const auto& r : ranges) {
      for (int sign : {1, -1}) {
        const Figures f = Measure({level, venc::Isa::Scalar}, r.low, r.high, sign);
        std::printf("%5d -%ld..%-5ld %+4d %4d  %9.4f %11.5f %10.4f %12.6f  %s\n", level, r.low, r.high, sign,
                    f.peak, f.worstPixelMse, f.overallMse, f.worstPixelMean, f.overallMean,
                    f.Within1180() ? "meets" : "exceeds");
        if (!(level < 3 ? f.Within1180() : f.WithinLevel3Bounds())) allWithinBounds = false;
      }
    }
  }
  return allWithinBounds ? 0 : 1;
}
