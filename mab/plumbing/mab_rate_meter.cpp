/*
 * Turns the running totals of a stream's statistics into rates by differencing them against the
 * copy kept from the last measurement. update does this work, the rate getters zero readings that
 * have gone stale, and setup must give a positive window before anything is measured. The clock is
 * shared by all meters.
 */
#include "mab/plumbing/mab_rate_meter.h"

#include <atomic>

#include "general/os/os_time.h"

namespace {

std::atomic<MAB_RateMeter::Clock> g_clock{OS_GetTime};

uint64_t Now() { return g_clock.load()(); }

}  // namespace

MAB_RateMeter::MAB_RateMeter() { setup(0, 0); }

void MAB_RateMeter::SetClockForTesting(Clock clock) { g_clock = clock ? clock : OS_GetTime; }

void MAB_RateMeter::setup(uint32_t timeScale, int64_t windowMs) {
  timeScale_ = timeScale;
  window_ = int64_t(timeScale) * windowMs / 1000;
  for (uint32_t& word : stats_) word = 0;
  lastUpdateMs_ = Now();
  previousIndex_ = 0;
  frameRate_ = bitRate_ = 0;
  quantiser_ = 0;
  vbvLevel_ = 0;
  // The average spans as many windows as fit in 30 seconds, so 1000 ms gives 30.
  average_.setWindow(windowMs > 0 ? uint32_t(30000 / windowMs) : 0);
}

uint64_t MAB_RateMeter::Statistic(const uint32_t* stats, int word) {
  return uint64_t(stats[word]) | uint64_t(stats[word + 1]) << 32;
}

void MAB_RateMeter::update(const AU_AccessUnit& unit, AU_OutputStream* stream, int32_t quantiser,
                           double vbvLevel) {
  // Set before the early returns, so units inside a window already measured also keep the readings
  // fresh.
  lastUpdateMs_ = Now();
  if (window_ <= 0 || !stream) return;
  const int64_t index = unit.dts / window_;
  // From the third window on, one measurement per window is enough. At window_ 90000, dts 100000
  // always goes on, while dts 200000 stops here if window 2 was already measured.
  if (index == previousIndex_ && unit.dts >= 2 * window_) return;
  uint32_t stats[AU_STATS_WORDS] = {};
  // A stream without statistics leaves the readings as they were.
  if (stream->getStats(stats) != 0) return;
  const double scale = timeScale_;
  // The decoding times' difference is taken in 32 bits, as the time stamps wrap there.
  const double media = uint32_t(Statistic(stats, 4) - Statistic(stats_, 4)) / scale;
  const int64_t departed = int64_t(Statistic(stats, 8) - Statistic(stats_, 8));
  const double dt = departed > 0 ? departed * 0.001 : media;
  if (media > 0) frameRate_ = float(average_.add(float((stats[0] - stats_[0]) / media)));
  quantiser_ = quantiser;
  vbvLevel_ = vbvLevel;
  if (dt > 0) {
    const uint64_t bytes = Statistic(stats, 2) + Statistic(stats, 10);
    const uint64_t before = Statistic(stats_, 2) + Statistic(stats_, 10);
    // 250000 new bytes in 2 seconds give 1000 kbit/s.
    bitRate_ = float(double(bytes - before) * 8 / dt * 0.001);
  }
  previousIndex_ = index;
  for (uint32_t i = 0; i < AU_STATS_WORDS; ++i) stats_[i] = stats[i];
}

bool MAB_RateMeter::stale() const { return Now() - lastUpdateMs_ > uint64_t(2 * window_); }

float MAB_RateMeter::frameRate() {
  if (stale()) frameRate_ = 0;
  return frameRate_;
}

float MAB_RateMeter::bitRate() {
  if (stale()) bitRate_ = 0;
  return bitRate_;
}
