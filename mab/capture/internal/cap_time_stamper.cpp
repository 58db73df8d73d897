#include "mab/capture/internal/cap_time_stamper.h"

#include <algorithm>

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
  corrections_ = 0;
  offsetCount_ = 0;
}

void CAP_TimeStamper::addAudioBytes(uint32_t length) {
  // A format never set leaves the clock where it is rather than dividing by zero.
  if (byteRate_ == 0) return;
  audioTime_ += uint64_t(length) * ticksPerSecond_ / byteRate_;
  frameCounter_ = 0;
}

// The clock stands at the end of the last picture; a picture is stamped with its start, as a
// sound buffer is stamped with its first sample: the first picture at 0 with the first sound.
std::optional<uint64_t> CAP_TimeStamper::nextVideoTime(uint64_t lost) {
  const uint64_t d = frameDuration_;
  if (d == 0) return lastVideoTime_;
  lastVideoTime_ += lost * d;
  int places = 1;
  if (frameCounter_++ == 0) places += audioCorrection();
  if (places != 1) ++corrections_;
  if (places == 0) return std::nullopt;
  lastVideoTime_ += uint64_t(places) * d;
  return lastVideoTime_ - d;
}

// Right after a sound buffer the audio clock stands between the last picture's end and one
// picture on; a median beyond three pictures on or one back is the devices' clocks apart.
int CAP_TimeStamper::audioCorrection() {
  const int64_t d = int64_t(frameDuration_);
  offsets_[offsetCount_++] = int64_t(audioTime_.load() / uint64_t(d)) * d - int64_t(lastVideoTime_);
  if (offsetCount_ < kWindow) return 0;
  offsetCount_ = 0;
  std::nth_element(offsets_.begin(), offsets_.begin() + kWindow / 2, offsets_.end());
  const int64_t median = offsets_[kWindow / 2];
  if (median > 3 * d) return 1;
  if (median < -d) return -1;
  return 0;
}

uint32_t CAP_TimeStamper::FrameDuration(float rate) {
  if (rate > 29.955f && rate < 29.985f) return 9009000;
  if (rate > 23.988f && rate < 24.012f) return 11250000;
  if (rate > 23.964f && rate < 23.988f) return 11261250;
  if (rate > 24.97f && rate < 25.03f) return 10800000;
  return uint32_t(double(kTicksPerSecond) / double(rate));
}
