// Time stamps of captured samples in ticks of 1/270,000,000 s: audio counts its
// bytes, video counts its pictures and follows the audio clock a whole picture at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

class CAP_TimeStamper {
 public:
  static constexpr uint64_t kTicksPerSecond = 270000000;

  void setTimeBase(uint64_t ticksPerSecond);
  void setAudioFormat(int32_t sampleRate, int32_t channels);
  void setFrameDuration(uint32_t duration);
  void addAudioBytes(uint32_t length);
  uint64_t audioTime() const { return audioTime_.load(); }
  // The next picture's stamp, its start, always a whole number of frame durations: a late
  // picture keeps its place, and so do the `lost` pictures the device left out before it.
  // `late`: the periods the video device has begun since this picture's, by its own clock (its
  // thread running behind it), 0 when the device does not say. Nothing when the picture is
  // dropped to follow the audio clock. The first one's is 0.
  std::optional<uint64_t> nextVideoTime(uint64_t lost = 0, uint64_t late = 0);
  uint32_t frameDuration() const { return frameDuration_; }
  // Places left empty and pictures dropped to follow the audio clock.
  uint32_t corrections() const { return corrections_.load(); }
  // Whether a picture whose device has begun `late` periods since it came too late to keep its
  // time: a receiver of the session holds its units a fifth of a second (kLateLimit) for the
  // sender's jitter, and a picture later than that on the capture's thread would play after its
  // sound. It keeps its place, empty.
  bool tooLate(uint64_t late) const {
    return late * frameDuration_ > kLateLimit * ticksPerSecond_ / kTicksPerSecond;
  }
  static constexpr uint64_t kLateLimit = kTicksPerSecond / 5;

  // The frame duration for a rate, with the broadcast rates exact.
  static uint32_t FrameDuration(float rate);

 private:
  // How many places the picture moves to follow the audio clock: +1 (a place left empty),
  // -1 (the picture dropped) or 0.
  int audioCorrection(uint64_t late);

  // The audio thread writes these, the video thread reads them.
  std::atomic<uint64_t> audioTime_{0};
  std::atomic<bool> soundSince_{false};  // sound came since the last picture
  std::atomic<uint32_t> corrections_{0};
  uint64_t ticksPerSecond_ = kTicksPerSecond;
  uint64_t byteRate_ = 0;
  uint32_t frameDuration_ = 0;
  uint64_t lastVideoTime_ = 0;
  // The audio clock minus the video device's at the last picture before each sound buffer (the
  // latest picture's waits in `pending_`). A thread that runs late (pictures in a burst after
  // a stall, sound held back) moves them one way, and the least late of a window still shows
  // where the clocks are: only a clock drifting moves the pictures. A video thread that runs
  // behind its device for longer than a window is taken out by the device's own count.
  static constexpr size_t kWindow = 25;
  std::array<int64_t, kWindow> offsets_{};
  size_t offsetCount_ = 0;
  std::optional<int64_t> pending_;
};
