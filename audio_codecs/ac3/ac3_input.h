// Input stage: converts the interleaved integer samples to floating point,
// runs the optional DC and LFE filters and transforms each block.
#pragma once

#include <cstdint>

#include "audio_codecs/ac3/ac3_frame.h"

namespace audio::ac3 {

struct Biquad {
  double b0, b1, b2, a1, a2;
};

class InputStage {
 public:
  bool dcFilter = false;
  bool lfeFilter = false;

  // Fills data.coef for every full channel and the LFE.
  void Run(const int32_t* input, int inputBits, const Frame& frame, FrameData& data);

 private:
  void Convert(const int32_t* input, int inputBits, int channels);
  void FilterDc(int channel, int fscod);
  void FilterLfe(int channel, int fscod);

  // Per channel: the 256 samples before the frame, then the frame's 1536.
  float samples_[kMaxFullChannels + 1][kBlockSamples + kFrameSamples] = {};
  double dcState_[kMaxFullChannels] = {};
  double lfeState_[3][2] = {};
};

}  // namespace audio::ac3
