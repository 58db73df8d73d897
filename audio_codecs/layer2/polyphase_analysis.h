// Polyphase analysis filter bank: 32 PCM samples in, one sample per subband out.
#pragma once

#include <vector>

namespace audio {

class PolyphaseAnalysis {
 public:
  static constexpr int kHistory = 480;  // the window spans 512 samples, 32 of them new
  static constexpr int kMaxSamples = 1152;

  // Sets the channel count; channels that are new start from silence.
  bool Resize(int channels);
  void Release();
  int Channels() const { return static_cast<int>(lines_.size()); }

  // Splits blocks x 32 samples of one channel into out[subband][block].
  void Filter(int channel, const float* pcm, int blocks, float out[32][36]);

 private:
  // Per channel: the last kHistory samples of earlier calls, then this call's samples.
  std::vector<std::vector<float>> lines_;
};

}  // namespace audio
