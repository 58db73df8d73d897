/*
 * Sends generated pixel blocks through the reference forward transform, gives the rounded
 * coefficients to the inverse under test and then to the reference inverse, and gathers the
 * differences. Measure keeps an error sum and a square sum per block position and reduces them to
 * one Figures after the last block. Within1180 judges those figures, and PrintRow prints them with
 * that verdict.
 */
#include "tests/kernels/ieee1180.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mpeg_video_encoder/tests/reference_dct.h"

namespace ieee1180 {
namespace {

// The standard's generator, on its 32-bit state.
struct Generator {
  uint32_t state = 1;
  long Next(long low, long high) {
    state = state * 1103515245u + 12345u;
    const long i = state & 0x7ffffffe;
    // The largest i is one below the divisor, so x stays under low + high + 1 and the result lies
    // in -low..high. State 1 steps to 1103527590, about 0.514 of the span, so {256, 255} gives 263
    // - 256 = 7.
    const double x = static_cast<double>(i) / static_cast<double>(0x7fffffff) *
                     static_cast<double>(low + high + 1);
    return static_cast<long>(x) - low;
  }
};

long Clip(double v, long lo, long hi) { return std::clamp(std::lround(v), lo, hi); }

}  // namespace

bool Figures::Within1180() const {
  return peak <= 1 && worstPixelMse <= 0.06 && overallMse <= 0.02 && worstPixelMean <= 0.015 &&
         std::abs(overallMean) <= 0.0015;
}

Figures Measure(const Inverse& inverse, Range range, int sign) {
  // A fresh generator per call gives both signs the same pixel sequence, negated for -1.
  Generator gen;
  const int blocks = 10000;
  double sumError[64] = {}, sumSquare[64] = {};
  Figures f;
  for (int n = 0; n < blocks; ++n) {
    double pixels[64], coef[64], ref[64];
    for (double& p : pixels) p = static_cast<double>(sign * gen.Next(range.low, range.high));
    venc::ReferenceForward(pixels, coef);
    int16_t input[64], out[64];
    for (int i = 0; i < 64; ++i) input[i] = static_cast<int16_t>(Clip(coef[i], -2048, 2047));
    inverse(input, out);
    double taken[64];
    // Copied after the inverse has run, since an earlier copy would miss its changes to input.
    for (int i = 0; i < 64; ++i) taken[i] = input[i];
    venc::ReferenceInverse(taken, ref);
    for (int i = 0; i < 64; ++i) {
      const long error = std::clamp<long>(out[i], -256, 255) - Clip(ref[i], -256, 255);
      f.peak = std::max(f.peak, static_cast<int>(std::abs(error)));
      sumError[i] += static_cast<double>(error);
      sumSquare[i] += static_cast<double>(error * error);
    }
  }
  for (int i = 0; i < 64; ++i) {
    // An error of 1 in 600 of the 10000 blocks at one position gives 0.06, just within the limit.
    f.worstPixelMse = std::max(f.worstPixelMse, sumSquare[i] / blocks);
    f.worstPixelMean = std::max(f.worstPixelMean, std::abs(sumError[i] / blocks));
    f.overallMse += sumSquare[i] / (64.0 * blocks);
    f.overallMean += sumError[i] / (64.0 * blocks);
  }
  return f;
}

void PrintHeader() {
  std::printf(
      "level range      sign peak  pixel-MSE overall-MSE pixel-mean overall-mean  IEEE1180\n");
}

void PrintRow(const char* label, Range range, int sign, const Figures& f) {
  std::printf("%5s -%ld..%-5ld %+4d %4d  %9.4f %11.5f %10.4f %12.6f  %s\n", label, range.low,
              range.high, sign, f.peak, f.worstPixelMse, f.overallMse, f.worstPixelMean,
              f.overallMean, f.Within1180() ? "meets" : "exceeds");
}

}  // namespace ieee1180
