/*
 * Turns one frame of interleaved integers into six blocks of coefficients per channel. Each
 * channel is scaled, optionally filtered in place and transformed in overlapping windows, after
 * which its last block is kept as history for the next frame. Sample history and filter states
 * persist between calls, so one object has to serve a single stream, with its frames in order.
 */
#include "audio_codecs/ac3/ac3_input.h"

#include <algorithm>
#include <cmath>

#include "audio_codecs/ac3/ac3_transform.h"

namespace audio::ac3 {
namespace {

// First-order high-pass (b, a) per fscod.
constexpr double kDcFilter[3][2] = {{0.9999, 0.9998}, {0.99985, 0.9997}, {0.9998, 0.9996}};

// Three cascaded low-pass sections per fscod.
constexpr Biquad kLfeFilter[3][3] = {
    {{0.0371996, -0.0742663, 0.0371996, -1.9815155, 0.9816483},
     {0.3816792, -0.7631268, 0.3816793, -1.9916933, 0.9919251},
     {0.6948148, -1.3893501, 0.6948146, -1.9977957, 0.9980774}},
    {{0.0248260, -0.0495293, 0.0248260, -1.9820223, 0.9821450},
     {0.2969031, -0.5935693, 0.2969030, -1.9908358, 0.9910725},
     {0.5982454, -1.1961894, 0.5982456, -1.9973601, 0.9976646}},
    {{0.0247544, -0.0492647, 0.0247544, -1.9746151, 0.9748592},
     {0.2966573, -0.5928425, 0.2966573, -1.9869258, 0.9873980},
     {0.5977046, -1.1948067, 0.5977046, -1.9960961, 0.9967042}},
};

}  // namespace

void InputStage::Convert(const int32_t* input, int inputBits, int channels) {
  // Maps full scale to 1.0: for 16 bits the factor is 1/32768, so -32768 becomes -1.0.
  const float scale = inputBits <= 1 ? 1.0f : std::ldexp(1.0f, -(inputBits - 1));
  for (int ch = 0; ch < channels; ++ch) {
    float* out = samples_[ch] + kBlockSamples;
    for (int n = 0; n < kFrameSamples; ++n)
      out[n] = static_cast<float>(input[n * channels + ch]) * scale;
  }
}

// Filters only the new samples, as the history in front was filtered with the previous frame. A
// constant input c drives the state to c / (1 - a), 5000 c for fscod 0, where w equals previous
// and the output falls to zero.
void InputStage::FilterDc(int channel, int fscod) {
  const double b = kDcFilter[fscod][0], a = kDcFilter[fscod][1];
  double previous = dcState_[channel];
  float* x = samples_[channel] + kBlockSamples;
  for (int n = 0; n < kFrameSamples; ++n) {
    double w = x[n] + a * previous;
    x[n] = static_cast<float>(b * (w - previous));
    previous = w;
  }
  dcState_[channel] = previous;
}

// Each section filters the previous one's output and keeps its own two states. They are not
// indexed by channel, since there is only one LFE.
void InputStage::FilterLfe(int channel, int fscod) {
  float* x = samples_[channel] + kBlockSamples;
  for (int s = 0; s < 3; ++s) {
    const Biquad& q = kLfeFilter[fscod][s];
    double w1 = lfeState_[s][0], w2 = lfeState_[s][1];
    for (int n = 0; n < kFrameSamples; ++n) {
      double w = x[n] - q.a1 * w1 - q.a2 * w2;
      x[n] = static_cast<float>(q.b0 * w + q.b1 * w1 + q.b2 * w2);
      w2 = w1;
      w1 = w;
    }
    lfeState_[s][0] = w1;
    lfeState_[s][1] = w2;
  }
}

void InputStage::Run(const int32_t* input, int inputBits, const Frame& frame, FrameData& data) {
  const int full = frame.nfchans;
  const bool lfe = frame.info.lfeon == 1;
  const int channels = full + (lfe ? 1 : 0);
  Convert(input, inputBits, channels);
  for (int ch = 0; ch < channels; ++ch) {
    // The LFE comes last in the interleaved input, after the full channels, but its coefficients
    // go to the fixed slot 5.
    bool isLfe = ch == full;
    if (!isLfe && dcFilter) FilterDc(ch, frame.info.fscod);
    if (isLfe && lfeFilter) FilterLfe(ch, frame.info.fscod);
    int slot = isLfe ? kLfeChannel : ch;
    for (int block = 0; block < kBlocks; ++block)
      Transform::Forward(samples_[ch] + block * kBlockSamples, data.coef[slot][block]);
    std::copy(samples_[ch] + kFrameSamples, samples_[ch] + kFrameSamples + kBlockSamples,
              samples_[ch]);
  }
}

}  // namespace audio::ac3
