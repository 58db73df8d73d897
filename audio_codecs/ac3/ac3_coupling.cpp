/*
 * Merges the channels' upper bins into one coupling channel and measures how loud each channel was
 * against it. In every block the coupling channel is summed and scaled first, because the
 * coordinates are ratios to its final values. The channels' own coefficients stay as they were.
 */
#include "audio_codecs/ac3/ac3_coupling.h"

#include <algorithm>
#include <cmath>

#include "audio_codecs/ac3/ac3_exponents.h"

namespace audio::ac3 {
namespace {

// The coupling channel is the sum of the coupled channels, scaled so that
// its largest value matches the largest value of the channels.
void BuildCouplingChannel(const Frame& frame, FrameData& data, int block) {
  const int start = frame.startBin[kCouplingChannel], end = frame.endBin[kCouplingChannel];
  float* cpl = data.coef[kCouplingChannel][block];
  float channelMax = 0, sumMax = 0, channelPeak = 0, sumPeak = 0;
  for (int bin = start; bin < end; ++bin) {
    float sum = 0;
    for (int ch = 0; ch < frame.nfchans; ++ch) {
      float c = data.coef[ch][block][bin];
      sum += c;
      channelMax = std::max(channelMax, c);
      channelPeak = std::max(channelPeak, std::fabs(c));
    }
    cpl[bin] = sum;
    sumMax = std::max(sumMax, sum);
    sumPeak = std::max(sumPeak, std::fabs(sum));
  }
  // Without a positive peak in the sum, scale by the magnitudes instead.
  float scale = sumMax > 0 ? channelMax / sumMax : sumPeak > 0 ? channelPeak / sumPeak : 0;
  for (int bin = start; bin < end; ++bin) cpl[bin] *= scale;
}

void QuantiseCoordinates(Frame& frame, int block, int ch, const float* coordinate) {
  float c[18];
  float largest = 0;
  for (int band = 0; band < frame.couplingBands; ++band) {
    c[band] = std::min(coordinate[band] / 8.0f, 1.0f);
    largest = std::max(largest, c[band]);
  }
  int e = ExponentOf(largest);
  // The shared shift comes from the largest coordinate, so it never exceeds any band's own
  // exponent: e = 7 gives master 2, which takes 6 off every band and leaves 1 for the largest.
  int master = (e > 3) + (e > 6) + (e > 12);
  frame.mstrcplco[block][ch] = master;
  for (int band = 0; band < frame.couplingBands; ++band) {
    int exponent = std::min(ExponentOf(c[band]) - 3 * master, 15);
    float scaled = std::ldexp(c[band], exponent + 3 * master);
    // A normalised value has its top bit implied, so 0.375 with master 0 gets exponent 1, scales
    // to 0.75 and stores 24 - 16 = 8. At exponent 15 nothing is implied, which lets small values
    // fall to zero.
    int mantissa =
        exponent == 15 ? static_cast<int>(16 * scaled) : static_cast<int>(32 * scaled) - 16;
    frame.cplcoexp[block][ch][band] = exponent;
    frame.cplcomant[block][ch][band] = std::clamp(mantissa, 0, 15);
  }
}

void ComputeCoordinates(Frame& frame, const FrameData& data, int block) {
  const float* cpl = data.coef[kCouplingChannel][block];
  for (int ch = 0; ch < frame.nfchans; ++ch) {
    const float* coef = data.coef[ch][block];
    float coordinate[18];
    int band = -1;
    double channelSum = 0, couplingSum = 0;
    for (int s = 0; s < frame.couplingSubbands; ++s) {
      // A set flag joins the subband to the band before it; flags 0, 0, 1, 0 make three bands.
      if (s == 0 || !frame.cplbndstrc[s]) {
        if (band >= 0)
          coordinate[band] = couplingSum > 0 ? static_cast<float>(channelSum / couplingSum) : 0;
        ++band;
        channelSum = couplingSum = 0;
      }
      int first = 37 + 12 * (frame.cplbegf + s);
      for (int bin = first; bin < first + 12; ++bin) {
        channelSum += std::fabs(coef[bin]);
        couplingSum += std::fabs(cpl[bin]);
      }
    }
    // The loop closes a band only when the next one opens, so the last is closed here.
    coordinate[band] = couplingSum > 0 ? static_cast<float>(channelSum / couplingSum) : 0;
    QuantiseCoordinates(frame, block, ch, coordinate);
  }
}

}  // namespace

void Couple(Frame& frame, FrameData& data) {
  for (int block = 0; block < kBlocks; ++block) {
    BuildCouplingChannel(frame, data, block);
    ComputeCoordinates(frame, data, block);
  }
}

}  // namespace audio::ac3
