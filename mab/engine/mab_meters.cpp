/*
 * Measures audio peaks, picture brightness and processor load, each in an object that keeps its
 * state between calls. An audio meter must be configured first, since without channels it ignores
 * samples. The processor meter works on differences between readings, which is why its constructor
 * takes one.
 */
#include "mab/engine/mab_meters.h"

#include "general/os/os_error.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

constexpr double kHalfLifeSeconds = 0.4;
constexpr int8_t kFloorDb = -30;

}  // namespace

void MAB_AudioLevelMeter::configure(float rate, int32_t channels, int32_t mode) {
  rate_ = rate;
  channels_ = channels < 0 ? 0 : channels > kMaxChannels ? kMaxChannels : channels;
  mode_ = mode;
  // The factor per sample that halves a level after 0.4 s, which is 19200 samples at 48000 Hz.
  decay_ = rate_ > 0 ? std::pow(0.5, 1.0 / (rate_ * kHalfLifeSeconds)) : 0.0;
}

void MAB_AudioLevelMeter::process(const int16_t* samples, int32_t count) {
  if (!samples || channels_ <= 0 || count <= 0) return;
  const int32_t frames = count / channels_;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t c = 0; c < channels_; ++c) {
      const double x = *samples++;
      // Levels never fall below zero, so a negative sample cannot raise one and only lets it
      // decay.
      levels_[c] = x > levels_[c] ? x : levels_[c] * decay_;
    }
  }
}

int8_t MAB_AudioLevelMeter::levelDb(int32_t channel) const {
  if (channel < 0 || channel >= channels_) return 0;
  if (levels_[channel] <= 0) return kFloorDb;
  // Full scale is 32768: a level of 16384 gives -6.02 and is reported as -6.
  const double db = 20 * std::log10(levels_[channel] / 32768);
  return db >= kFloorDb ? int8_t(std::trunc(db)) : kFloorDb;
}

void MAB_AudioLevelMeter::reset() {
  for (double& level : levels_) level = 0;
}

void MAB_VideoLevel::update(const uint8_t* picture, int64_t time, int32_t width, int32_t height) {
  // One second is 10000000 units. A zero lastTime_ means no picture yet; a time that runs
  // backwards is ignored until reset.
  if (lastTime_ != 0 && (time < lastTime_ || time - lastTime_ < 10000000)) return;
  const int64_t pixels = int64_t(width) * height;
  if (!picture || pixels <= 0) return;
  lastTime_ = time;
  uint64_t sum = 0;
  for (int64_t i = 0; i < pixels; ++i) sum += picture[i];
  level_ = float(double(sum) / double(pixels));
}

void MAB_VideoLevel::reset() {
  level_ = 0;
  lastTime_ = 0;
}

MAB_CpuLoad::MAB_CpuLoad(std::string statPath) : path_(std::move(statPath)) {
  uint64_t idle, total;
  available_ = sample(&idle, &total);
  double priming;
  read(&priming);
}

// The first "cpu" line sums every processor, so its shares need no division by their count.
bool MAB_CpuLoad::sample(uint64_t* idle, uint64_t* total) const {
  std::ifstream in(path_);
  std::string line;
  if (!in || !std::getline(in, line) || line.compare(0, 4, "cpu ") != 0) return false;
  std::istringstream fields(line.substr(4));
  uint64_t value;
  int index = 0;
  *idle = *total = 0;
  while (fields >> value) {
    if (index < 8) *total += value;                // guest times are already inside user and nice
    if (index == 3 || index == 4) *idle += value;  // idle and waiting for I/O
    ++index;
  }
  // Four fields are the least that include the idle time.
  return index >= 4 && *total > 0;
}

int32_t MAB_CpuLoad::read(double* load) {
  if (!load) return OS_ERR_NULL_POINTER;
  *load = -1.0;
  if (!available_) return OS_ERR_NO_DATA;
  uint64_t idle, total;
  if (!sample(&idle, &total)) return OS_ERR_NO_DATA;
  if (previousIdle_ != 0) {
    // Counters tick at 100 Hz: two readings within one tick repeat the last load.
    if (total > previousTotal_) {
      const double share = double(idle - previousIdle_) / double(total - previousTotal_);
      // If idle grew by 150 of 200 ticks, the load is 25.5; the added half turns a later cut to an
      // integer into rounding.
      lastLoad_ = 100 - share * 100 + 0.5;
    }
    *load = lastLoad_;
  }
  previousIdle_ = idle;
  previousTotal_ = total;
  return 0;
}
