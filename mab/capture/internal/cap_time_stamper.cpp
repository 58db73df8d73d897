#include "mab/capture/internal/cap_time_stamper.h"

void CAP_TimeStamper::setTimeBase(uint64_t ticksPerSecond) {
  ticksPerSecond_ = ticksPerSecond;
  audioTime_ = 0;
}

void CAP_TimeStamper::setAudioFormat(int32_t sampleRate, int32_t channels) {
  byteRate_ = uint64_t(uint32_t(sampleRate) * uint32_t(channels) * 2u);
  audioTime_ = 0;
}

void CAP_TimeStamper::setFrameDuration(uint32_t duration) {
  frameDuration_ = duration;
  frameCounter_ = 0;
  lastVideoTime_ = 0;
  audioTime_ = 0;
}

void CAP_TimeStamper::addAudioBytes(uint32_t length) {
  // A format never set leaves the clock where it is rather than dividing by zero.
  if (byteRate_ == 0) return;
  audioTime_ += uint64_t(length) * ticksPerSecond_ / byteRate_;
  frameCounter_ = 0;
}

// The clock follows the audio clock as it stands when a frame comes, which is the frame's
// end; the frame is stamped with its start, one frame duration before, as a sound buffer is
// stamped with its first sample: the first frame at 0 with the first sound.
uint64_t CAP_TimeStamper::nextVideoTime() {
  const uint64_t d = frameDuration_;
  const uint64_t n = frameCounter_++;
  if (d == 0) return lastVideoTime_;
  if (n != 0) {
    lastVideoTime_ += d;
  } else {
    const uint64_t expected = (n * d + audioTime_.load()) / d * d;
    if (expected > lastVideoTime_ + 3 * d) lastVideoTime_ += 3 * d / 2;
    else if (expected < lastVideoTime_) lastVideoTime_ += d / 2;
    else lastVideoTime_ += d;
  }
  return lastVideoTime_ - d;
}

uint32_t CAP_TimeStamper::FrameDuration(float rate) {
  if (rate > 29.955f && rate < 29.985f) return 9009000;
  if (rate > 23.988f && rate < 24.012f) return 11250000;
  if (rate > 23.964f && rate < 23.988f) return 11261250;
  if (rate > 24.97f && rate < 25.03f) return 10800000;
  return uint32_t(double(kTicksPerSecond) / double(rate));
}
