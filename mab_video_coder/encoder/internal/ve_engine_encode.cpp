// Encoding: the clock, key VOPs, the pre-filter, the core's frames grouped as the core
// codes them, their composition and decoding times, and the access units returned.
#include <algorithm>
#include <cmath>

#include "general/os/os_debug.h"
#include "mab_video_coder/encoder/internal/ve_engine.h"

namespace {

// The stamps are 32 bits wide; the engine counts on past a wrap.
int64_t widen(uint32_t stamp, int64_t last) {
  if (last < 0) return stamp;
  return last + static_cast<int32_t>(stamp - static_cast<uint32_t>(last));
}

double psnrOf(double sse, double samples) {
  if (sse <= 0) return 100.0;
  return 10.0 * std::log10(255.0 * 255.0 * samples / sse);
}

}  // namespace

int64_t VE_Engine::advanceClock(const VE_Frame& frame) {
  const int64_t before = clock_.now;
  if (params_.ExternalTS) {
    clock_.now = widen(frame.timeStamp, clock_.started ? clock_.now : -1);
  } else if (clock_.started || params_.NbOfB == 0) {
    clock_.now += params_.VOPTimeIcrement;
  }
  if (clock_.started && clock_.now > before) clock_.lastInterval = clock_.now - before;
  clock_.started = true;
  delay_ = params_.NbOfB > 0 ? clock_.lastInterval : 0;
  int64_t coreTime = clock_.now;
  if (params_.SecondTimeStamp) coreTime = widen(frame.secondTimeStamp, clock_.lastCoreTime);
  // The core takes strictly rising times: a repeated stamp moves one tick on.
  coreTime = std::max(coreTime, clock_.lastCoreTime + 1);
  clock_.lastCoreTime = coreTime;
  return coreTime;
}

bool VE_Engine::keyDue() {
  const bool key = inputFrames_ == 0 || (params_.KVP > 0 && framesSinceKey_ >= params_.KVP);
  if (key) framesSinceKey_ = 0;
  ++framesSinceKey_;
  ++inputFrames_;
  return key;
}

int VE_Engine::codePicture(const uint8_t* picture, int64_t time, bool key) {
  std::vector<VE_CoreFrame> coded;
  if (core_->encode(picture, time, key, coded)) return VE_ERR_CORE;
  for (VE_CoreFrame& frame : coded) onCoded(std::move(frame));
  return 0;
}

// A reference VOP opens a group that the B-VOPs shown before it close: the group is what
// one call of a reordering core returns, and its times follow from that.
void VE_Engine::onCoded(VE_CoreFrame frame) {
  const int64_t time = frame.time;
  pendingTimes_.erase(std::remove(pendingTimes_.begin(), pendingTimes_.end(), time),
                      pendingTimes_.end());
  adaptFilter(frame.quantiser);
  if (stats_ && encodingMode_ == 1) stats_->frameBytes.push_back(frame.bytes.size());
  if (frame.type != 2 || group_.empty()) {
    if (!group_.empty()) finishGroup();
    groupBFrames_ = std::count_if(pendingTimes_.begin(), pendingTimes_.end(),
                                  [time](int64_t t) { return t < time; });
  }
  group_.push_back(std::move(frame));
  if (group_.size() > groupBFrames_) finishGroup();
}

// A unit's decoding time is never later than its composition time: outside stamps (pushed
// in whole milliseconds, say) step unevenly, and the B-VOP delay, the last interval, can be
// shorter than the step to the next reference.
void VE_Engine::finishGroup() {
  for (size_t i = 0; i < group_.size(); ++i) {
    VE_ReadyFrame ready;
    ready.cts = group_[i].time + delay_;
    ready.dts = group_[i + 1 < group_.size() ? i + 1 : 0].time;
    ready.dts = std::min(ready.dts, ready.cts);
    ready.frame = std::move(group_[i]);
    ready_.push_back(std::move(ready));
  }
  group_.clear();
  groupBFrames_ = 0;
}

void VE_Engine::adaptFilter(int quantiser) {
  const int last = lastQuantiser_;
  lastQuantiser_ = quantiser;
  if (!filter_ || last < 0) return;
  const double change = quantiser - last;
  if (change > 2.0) filterStrength_ += 0.25;
  if (change > 5.0) filterStrength_ += 0.25;
  if (change > 10.0) filterStrength_ += 0.5;
  if (change < -1.0) filterStrength_ -= 0.25;
  filterStrength_ = std::clamp(filterStrength_, 0.0, 5.0);
}

int VE_Engine::encode(const VE_Frame& frame, VE_Result& result) {
  result.count = 0;
  result.units = nullptr;
  if (!core_) return VE_ERR_CORE;
  if (const int code = takePendingRate()) return code;
  if (frame.picture) {
    const int64_t time = advanceClock(frame);
    const bool key = keyDue();
    const uint8_t* picture = frame.picture;
    if (filter_) {
      picture =
          filter_->apply(picture, params_.Width, params_.Height, static_cast<int>(filterStrength_));
    }
    pendingTimes_.push_back(time);
    if (const int code = codePicture(picture, time, key)) return code;
  } else if (const int code = codePicture(nullptr, 0, false)) {
    return code;
  }
  emit(result);
  return 0;
}

void VE_Engine::emit(VE_Result& result) {
  const size_t capacity = static_cast<size_t>(params_.NbOfB) + 1;
  slots_.resize(capacity);
  units_.assign(capacity, AU_AccessUnit{});
  int count = 0;
  for (size_t i = 0; i < capacity && !ready_.empty(); ++i) {
    VE_ReadyFrame ready = std::move(ready_.front());
    ready_.pop_front();
    fillResult(ready, static_cast<int>(i), result);
    if (ready.frame.bytes.empty()) continue;
    slots_[i] = std::move(ready.frame.bytes);
    AU_AccessUnit& unit = units_[count++];
    unit.cts = ready.cts & 0xFFFFFFFF;
    unit.dts = ready.dts & 0xFFFFFFFF;
    unit.flags = ready.frame.key ? AU_FLAG_RANDOM_ACCESS : 0;
    unit.data = slots_[i].data();
    unit.size = static_cast<uint32_t>(slots_[i].size());
  }
  result.units = units_.data();
  result.count = count;
}

void VE_Engine::fillResult(const VE_ReadyFrame& ready, int index, VE_Result& result) {
  const VE_CoreFrame& frame = ready.frame;
  const double bits = 8.0 * frame.bytes.size();
  if (params_.RCType != 0 && params_.RCType != 6) {
    const double refill =
        static_cast<double>(params_.Bitrate) * params_.VOPTimeIcrement / params_.TimeResolution;
    vbvLevel_ = std::clamp(vbvLevel_ + refill - bits, 0.0, static_cast<double>(params_.VBV));
  }
  if (result.skipped) result.skipped[index] = 0;
  if (result.quantiser) result.quantiser[index] = frame.quantiser;
  if (result.length) result.length[index] = static_cast<int32_t>(frame.bytes.size());
  if (result.frameType) result.frameType[index] = frame.type;
  if (result.vbvLevel) result.vbvLevel[index] = vbvLevel_;
  if (result.psnr) {
    const double luma = static_cast<double>(params_.Width) * params_.Height;
    const double samples[4] = {luma, luma / 4, luma / 4, luma * 1.5};
    for (int i = 0; i < 4; ++i) {
      const double sse = i < 3 ? frame.sse[i] : frame.sse[0] + frame.sse[1] + frame.sse[2];
      result.psnr[index][i] = params_.Stats ? psnrOf(sse, samples[i]) : 0.0;
    }
  }
}

// The core takes a new rate by starting afresh; the frames it holds are coded first.
int VE_Engine::restartCore(bool drain) {
  if (drain && codePicture(nullptr, 0, false)) return VE_ERR_CORE;
  if (!group_.empty()) finishGroup();
  pendingTimes_.clear();
  framesSinceKey_ = 0;
  inputFrames_ = 0;
  if (const int code = buildCore()) return code == VE_CORE_NOT_IMPLEMENTED ? code : VE_ERR_CORE;
  return 0;
}

int VE_Engine::updateBitrate(int bitrate, int maxBitrate) {
  const bool variable = maxBitrate > 0;
  if (bitrate > initialBitrate_ || (variable && maxBitrate > initialMaxBitrate_)) {
    return VE_ERR_PARAMETER;
  }
  std::lock_guard<std::mutex> hold(rateLock_);
  pendingRate_ = {bitrate, variable ? maxBitrate : 0, true};
  return 0;
}

int VE_Engine::takePendingRate() {
  PendingRate rate;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    std::swap(rate, pendingRate_);
  }
  if (!rate.set) return 0;
  // The buffer keeps its length in time: at the old size a lower rate could go on spending
  // the bits of the old one for seconds.
  params_.VBV = static_cast<int32_t>(static_cast<int64_t>(params_.VBV) * rate.bitrate /
                                     std::max(params_.Bitrate, 1));
  params_.Bitrate = rate.bitrate;
  if (rate.maxBitrate > 0) params_.MaxBitrate = rate.maxBitrate;
  computeBudgets();
  const bool constantQuantiser = params_.RCType == 0 || params_.RCType == 6;
  return constantQuantiser ? 0 : restartCore(true);
}

int VE_Engine::updateKeyPeriod(int period) {
  params_.KVP = period;
  return 0;
}

int VE_Engine::setEncodingMode(int mode) {
  if (mode != 0 && !stats_) return VE_ERR_PARAMETER;
  if (mode == 0 && encodingMode_ == 0) return 0;
  if (mode == 2 && encodingMode_ == 1 && core_) stats_->log += core_->passLog();
  encodingMode_ = mode;
  if (mode == 1) {
    stats_->frameBytes.clear();
    stats_->log.clear();
  }
  if (mode == 2) {
    clock_ = VE_Clock{};
    clock_.lastInterval = params_.VOPTimeIcrement;
    ready_.clear();
  }
  // The core keeps its pass from when it was opened.
  return restartCore(false);
}
