/*
 * Decides for each block and band whether the first two channels are replaced by their half sum
 * and half difference, and records the choice for the bit stream. It overwrites the coefficients,
 * so it has to run after the transform and before exponents are taken from them.
 */
#include "audio_codecs/ac3/ac3_rematrix.h"

#include <cmath>

namespace audio::ac3 {
namespace {

constexpr int kBandFirst[4] = {13, 25, 37, 61};
constexpr int kBandLast[4] = {24, 36, 60, 252};

bool SumAndDifferenceWin(const float* left, const float* right, int first, int last) {
  double l = 0, r = 0, sum = 0, difference = 0;
  for (int bin = first; bin <= last; ++bin) {
    l += std::fabs(left[bin]);
    r += std::fabs(right[bin]);
    sum += std::fabs(left[bin] + right[bin]);
    difference += std::fabs(left[bin] - right[bin]);
  }
  double smallerSide = std::fmin(l, r);
  // True unless the quieter channel is below both sum and difference; ties, including silence,
  // count as a win.
  return !(smallerSide < sum && smallerSide < difference);
}

}  // namespace

void Rematrix(Frame& frame, FrameData& data) {
  for (int block = 0; block < kBlocks; ++block) {
    float* left = data.coef[0][block];
    float* right = data.coef[1][block];
    for (int band = 0; band < frame.rematrixBands; ++band) {
      int first = kBandFirst[band];
      int last = kBandLast[band];
      // Stops just below the first coupled bin: cplbegf 1 gives 48, and coupling starts at 49.
      if (frame.cplinu && band == frame.rematrixBands - 1) last = 36 + 12 * frame.cplbegf;
      bool flag = SumAndDifferenceWin(left, right, first, last);
      frame.rematflg[block][band] = flag;
      if (!flag) continue;
      for (int bin = first; bin <= last; ++bin) {
        // Copies are needed because left is overwritten before right is computed. 0.6 and 0.4
        // become 0.5 and 0.1, whose sum and difference restore them.
        float l = left[bin], r = right[bin];
        left[bin] = (l + r) * 0.5f;
        right[bin] = (l - r) * 0.5f;
      }
    }
  }
}

}  // namespace audio::ac3
