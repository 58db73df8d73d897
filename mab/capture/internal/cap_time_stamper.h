// Time stamps of captured samples in ticks of 1/270,000,000 s: audio counts its
// bytes, video follows the audio clock frame by frame.
#pragma once

#include <atomic>
#include <cstdint>

class CAP_TimeStamper {
 public:
  static constexpr uint64_t kTicksPerSecond = 270000000;

  void setTimeBase(uint64_t ticksPerSecond);
  void setAudioFormat(int32_t sampleRate, int32_t channels);
  void setFrameDuration(uint32_t duration);
  void addAudioBytes(uint32_t length);
  uint64_t audioTime() const { return audioTime_.load(); }
  // The next frame's stamp, its start: one frame duration on, corrected towards the audio
  // clock at the first frame after each audio buffer; the first frame's is 0.
  uint64_t nextVideoTime();

  // The frame duration for a rate, with the broadcast rates exact.
  static uint32_t FrameDuration(float rate);

 private:
  // The audio thread writes these, the video thread reads them.
  std::atomic<uint64_t> audioTime_{0};
  std::atomic<uint64_t> frameCounter_{0};
  uint64_t ticksPerSecond_ = kTicksPerSecond;
  uint64_t byteRate_ = 0;
  uint32_t frameDuration_ = 0;
  uint64_t lastVideoTime_ = 0;
};
