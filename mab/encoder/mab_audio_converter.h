// Audio input conversion for the audio encoder component: the capture side delivers 16-bit
// interleaved stereo at its own rate; the encoder wants its own rate and channel count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Windowed-sinc FIR resampler for 16-bit interleaved samples. Successive calls continue one
// stream: a carried position and a per-channel history join the blocks without gaps.
class UT_AudioSampleRateConverter {
 public:
  UT_AudioSampleRateConverter() = default;
  virtual ~UT_AudioSampleRateConverter() = default;
  UT_AudioSampleRateConverter(const UT_AudioSampleRateConverter&) = delete;
  UT_AudioSampleRateConverter& operator=(const UT_AudioSampleRateConverter&) = delete;

  // Rates are truncated to whole hertz; a second call replaces the earlier set-up.
  bool setup(float inRate, float outRate, int channels);
  // Sizes and zeroes buffer for the output of inputBytes of input; 0 when not set up.
  uint32_t prepareOutput(uint32_t inputBytes, std::vector<int16_t>& buffer);
  // Returns the input bytes consumed, in whole frames.
  uint32_t convert(const int16_t* input, uint32_t inputBytes, int16_t* output,
                   uint32_t outputMaxBytes, uint32_t& outputBytes);
  void release();

  bool ready() const { return ready_; }
  int phases() const { return phases_; }
  int order() const { return order_; }
  int bankSize() const { return int(bank_.size()) / (order_ + 1); }
  float ratio() const { return ratio_; }
  const float* table(int phase) const { return &bank_[size_t(phase) * (order_ + 1)]; }

 private:
  void BuildBank();
  float Sample(const int16_t* input, int channel, int64_t frame) const;
  void KeepHistory(const int16_t* input, int64_t consumed);
  uint32_t Copy(const int16_t* input, uint32_t inputBytes, int16_t* output,
                uint32_t& outputBytes) const;

  bool ready_ = false;
  int channels_ = 1;
  int inRate_ = 0;
  int outRate_ = 0;
  float ratio_ = 1.0f;
  float invRatio_ = 1.0f;
  int phases_ = 1;
  int order_ = 31;
  std::vector<float> history_;  // last order_ + 1 frames, interleaved
  std::vector<float> bank_;     // 2 * phases_ + 1 tables of order_ + 1 taps
  double carry_ = 0.0;
  uint32_t outputBufferSize_ = 0;
};

// Picks the channel layout (stereo as delivered, or the left or right channel alone) and
// resamples to the encoder's rate. Buffers grow when a larger block arrives.
class ENC_AudioConverter {
 public:
  ENC_AudioConverter() = default;
  virtual ~ENC_AudioConverter() = default;
  ENC_AudioConverter(const ENC_AudioConverter&) = delete;
  ENC_AudioConverter& operator=(const ENC_AudioConverter&) = delete;

  bool configure(float inRate, float outRate, int outChannels, bool takeRight);
  // samples: interleaved 16-bit stereo. output points into the converter's buffer, valid
  // until the next call. Returns the input bytes the resampler consumed.
  uint32_t convert(const int16_t* samples, uint32_t bytes, const int16_t*& output,
                   uint32_t& outputBytes);

 private:
  void Prepare(uint32_t bytes);

  uint32_t inputBytes_ = 0;
  std::vector<int16_t> mono_;
  std::vector<int16_t> output_;
  uint32_t outputCapacity_ = 0;
  int outChannels_ = 2;
  bool takeRight_ = false;
  UT_AudioSampleRateConverter resampler_;
};
