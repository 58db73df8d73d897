// Psychoacoustic model: the lowest masking level of every subband, per channel.
#pragma once

#include <cstdint>

#include "audio_codecs/layer2/real_fft.h"

namespace audio {

// A tonal or noise masker: threshold index and level in quarter dB.
struct Masker {
  int16_t index;
  int16_t level;
};

class MpegAudioPsychoModel {
 public:
  static constexpr int kHistory = 161;
  static constexpr int kMaxIndex = 132;
  static constexpr int kMaxLine = 480;
  static constexpr int kMaxLevel = 456;

  // Builds the tables for an output rate code (16, 22, 24, 32, 44 or 48) and the
  // window for 384 or 1152 samples per frame; clears the history.
  void Init(int rateCode, int samplesPerFrame);

  // Writes the masking level in dB of every subband of every channel. intensity holds
  // the joint-stereo levels of the subbands from bound to sblimit.
  void Run(const float pcm[2][1152], int channels, int bound, int sblimit,
           const float intensity[2][32], float masking[2][32]);

 private:
  void PowerSpectrum(int channel, const float* pcm, float* power);
  void JointStereoSpectrum(float power[2][513], int bound, int sblimit,
                           const float intensity[2][32]) const;
  int FindTonalMaskers(float* power, Masker* out) const;
  int FindNoiseMaskers(const float* power, Masker* out) const;
  void MaskingThreshold(const Masker* tonal, int tonalCount, const Masker* noise, int noiseCount,
                        float masking[32]) const;
  float Amplitude(int level) const;

  int rateCode_ = 48;
  int samplesPerFrame_ = 1152;
  int windowLength_ = 1024;
  int indexCount_ = 0;
  int bandCount_ = 0;
  int16_t line_[kMaxIndex + 1];
  int16_t bark256_[kMaxIndex + 2];
  int16_t ath_[kMaxIndex + 1];
  int16_t map_[kMaxLine + 1];
  int16_t bandStart_[kMaxIndex + 3];
  int16_t centre_[kMaxIndex + 1];
  float levelAmplitude_[kMaxLevel + 1];
  float downward_[kMaxIndex + 1];
  float upward_[kMaxIndex + 1];
  float window_[1024];
  float history_[2][kHistory];
  RealFft fft_;
};

}  // namespace audio
