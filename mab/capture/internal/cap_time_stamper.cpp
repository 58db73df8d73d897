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
  soundSince_ = false;
  pending_.reset();
  lastVideoTime_ = 0;
  audioTime_ = 0;
  corrections_ = 0;
  offsetCount_ = 0;
}

void CAP_TimeStamper::addAudioBytes(uint32_t length) {
  // A format never set leaves the clock where it is rather than dividing by zero.
  if (byteRate_ == 0) return;
  audioTime_ += uint64_t(length) * ticksPerSecond_ / byteRate_;
  soundSince_ = true;
}

// The clock stands at the end of the last picture; a picture is stamped with its start, as a
// sound buffer is stamped with its first sample: the first picture at 0 with the first sound.
std::optional<uint64_t> CAP_TimeStamper::nextVideoTime(uint64_t lost, uint64_t late) {
  const uint64_t d = frameDuration_;
  if (d == 0) return lastVideoTime_;
  lastVideoTime_ += lost * d;
  const int places = 1 + audioCorrection(late);
  if (places != 1) ++corrections_;
  if (places == 0) return std::nullopt;
  lastVideoTime_ += uint64_t(places) * d;
  return lastVideoTime_ - d;
}

// The audio clock minus the video device's at the last picture before each sound buffer: a
// burst of pictures after a stall is sampled once, by its last and least late one. A thread
// that runs late only moves a sample one way (a late picture up, late sound down), so the
// clocks are apart only when every sample of a window says so: its least beyond three
// pictures on, or its most beyond two back (a sample normally lies between the last
// picture's end and one picture on). The device's clock is the picture's place and the
// periods the device says it has begun since: a starved video thread that runs behind it for
// a whole window is no clock ahead.
int CAP_TimeStamper::audioCorrection(uint64_t late) {
  const int64_t d = int64_t(frameDuration_);
  const uint64_t audio = audioTime_.load();
  const bool soundCame = soundSince_.exchange(false);
  if (audio == 0) return 0;
  const int64_t offset =
      int64_t(audio / uint64_t(d)) * d - int64_t(lastVideoTime_) - int64_t(late) * d;
  const bool sample = soundCame && pending_;
  if (sample) offsets_[offsetCount_++] = *pending_;
  pending_ = offset;
  if (!sample || offsetCount_ < kWindow) return 0;
  offsetCount_ = 0;
  const auto [least, most] = std::minmax_element(offsets_.begin(), offsets_.end());
  if (*least > 3 * d) return 1;
  if (*most < -2 * d) return -1;
  return 0;
}

uint32_t CAP_TimeStamper::FrameDuration(float rate) {
  if (rate > 29.955f && rate < 29.985f) return 9009000;
  if (rate > 23.988f && rate < 24.012f) return 11250000;
  if (rate > 23.964f && rate < 23.988f) return 11261250;
  if (rate > 24.97f && rate < 25.03f) return 10800000;
  return uint32_t(double(kTicksPerSecond) / double(rate));
}
