/*
 * Builds the status record from meters fed by the capture side and from the rate meters of
 * attached components. getStatus holds the mutex that attach and detach also take, so the
 * component pointers cannot change while it reads them. The alarm watches advance only inside
 * getStatus, so their counters count status calls and an engine that is not polled raises no
 * alarm.
 */
#include "mab/engine/mab_monitor.h"

#include <strings.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "general/alarm/alarm_manager.h"

namespace {

constexpr int8_t kSilentDb = -30;
constexpr int64_t kAlarmPeriodMs = 4000;

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Named(MAB_Component* component, const char* name) {
  return strcasecmp(component->name(), name) == 0;
}

}  // namespace

MAB_Monitor::MAB_Monitor(std::string statPath)
    : clock_(MonotonicMs), cpuLoad_(std::move(statPath)) {}

void MAB_Monitor::setClock(Clock clock) {
  std::lock_guard<std::mutex> hold(mutex_);
  // An empty function brings back the monotonic clock, so advance can call clock_ without a test.
  clock_ = clock ? std::move(clock) : Clock(MonotonicMs);
}

void MAB_Monitor::attach(MAB_CaptureDriver* capture, const std::vector<MAB_Component*>& components,
                         MAB_Connector* videoConnector, MAB_WallClock* wallClock) {
  std::lock_guard<std::mutex> hold(mutex_);
  capture_ = capture;
  videoConnector_ = videoConnector;
  wallClock_ = wallClock;
  int audio = 0;
  for (MAB_Component* component : components) {
    // A null entry ends the list; components behind it are not attached.
    if (!component) break;
    // A component with this name but another type gives null, which the rates and the still watch
    // treat as no video.
    if (Named(component, "video")) video_ = dynamic_cast<MAB_VideoComponent*>(component);
    else if (Named(component, "audio") && audio < 4) audio_[audio++] = component;
    else if (Named(component, "bifs")) scene_ = component;
    else if (Named(component, "od")) od_ = component;
    else if (Named(component, "jpeg")) image_ = component;
  }
}

// Under the mutex, so that the components outlive a status being taken on another thread.
void MAB_Monitor::detach() {
  std::lock_guard<std::mutex> hold(mutex_);
  capture_ = nullptr;
  video_ = nullptr;
  videoConnector_ = nullptr;
  for (MAB_Component*& audio : audio_) audio = nullptr;
  scene_ = od_ = image_ = nullptr;
}

void MAB_Monitor::setRunState(int32_t state, int32_t code) {
  // Clears the levels on leaving the running state, so that a later status does not show the last
  // sound and picture of the ended session.
  if (runState_ == 1 && state != 1) {
    for (MAB_AudioLevelMeter& meter : audioMeters_) meter.reset();
    videoLevel_.reset();
  }
  runState_ = state;
  errorCode_ = code;
}

void MAB_Monitor::configureAudioMeter(float rate, int32_t channels, int32_t mode, int32_t input) {
  if (input >= 0 && input < 4) audioMeters_[input].configure(rate, channels, mode);
}

void MAB_Monitor::pushAudio(const int16_t* samples, int32_t count, int32_t input) {
  // Mode 0 marks an unconfigured input, whose samples are dropped.
  if (input < 0 || input >= 4 || audioMeters_[input].mode() == 0) return;
  audioMeters_[input].process(samples, count);
}

void MAB_Monitor::updateVideoLevel(const uint8_t* picture, int64_t time, int32_t width,
                                   int32_t height) {
  videoLevel_.update(picture, time, width, height);
}

void MAB_Monitor::getSkippedFrames(int32_t* capture, int32_t* encoder, int32_t* performance) {
  *capture = capture_ ? capture_->getSkippedFrames() : 0;
  *encoder = video_ ? video_->getSkippedFrames() : 0;
  // Pictures the ring refused, and those a stop dropped uncoded behind a slow coder.
  *performance =
      videoConnector_ ? videoConnector_->overflowCount() + videoConnector_->droppedCount() : 0;
}

float MAB_Monitor::RateOf(MAB_Component* component, bool bits) {
  if (!component) return 0;
  return bits ? component->rateMeter().bitRate() : component->rateMeter().frameRate();
}

void MAB_Monitor::getStatus(MAB_Status* status, int32_t) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::memset(status, 0, sizeof *status);
  // Has to follow the clearing of the whole record. Sides that fillAudio does not write keep this
  // value and so read as silent, not as full level 0.
  std::memset(status->audioLevelLeft, kSilentDb, sizeof status->audioLevelLeft);
  std::memset(status->audioLevelRight, kSilentDb, sizeof status->audioLevelRight);
  status->runState = runState_;
  status->errorCode = errorCode_;
  const bool started = runState_ == 1;
  if (started) {
    status->elapsedSeconds = wallClock_ ? int32_t(wallClock_->now() / 1000) : 0;
    int32_t capture, encoder, performance;
    getSkippedFrames(&capture, &encoder, &performance);
    status->skippedFrames = capture + encoder + performance;
  }
  fillRates(status);
  fillAudio(status);
  fillLoad(status);
  // Scales 0..255 to percent: 128 gives 50.
  status->videoLevel = int32_t(videoLevel_.level() * 100 * (1.0f / 255));
  watchStill(started);
  // Reads the levels from the record, so fillAudio must have run before.
  watchSilence(*status, started);
}

void MAB_Monitor::fillRates(MAB_Status* status) {
  status->videoFrameRate = RateOf(video_, false);
  status->videoBitrate = RateOf(video_, true);
  for (int i = 0; i < 4; ++i) status->audioBitrate[i] = RateOf(audio_[i], true);
  status->bifsBitrate = RateOf(scene_, true);
  status->odBitrate = RateOf(od_, true);
  status->jpegBitrate = RateOf(image_, true);
}

void MAB_Monitor::fillAudio(MAB_Status* status) {
  for (int i = 0; i < 4; ++i) {
    const MAB_AudioLevelMeter& meter = audioMeters_[i];
    switch (meter.mode()) {
      case 1:
        // A mono input is metered on channel 0 whichever side it is shown on; the other side stays
        // at the floor.
        status->audioLevelLeft[i] = meter.levelDb(0);
        break;
      case 4:
        status->audioLevelRight[i] = meter.levelDb(0);
        break;
      case 2:
      case 3:
        status->audioLevelLeft[i] = meter.levelDb(0);
        status->audioLevelRight[i] = meter.levelDb(1);
        break;
      default:
        break;
    }
  }
}

// A failed reading keeps the ring as it is and reports -1.
void MAB_Monitor::fillLoad(MAB_Status* status) {
  double load = -1;
  if (cpuLoad_.read(&load) == 0) {
    loads_[nextLoad_] = load;
    nextLoad_ = (nextLoad_ + 1) % 30;
  }
  double sum = 0;
  // Divides by 30 from the start, with unused entries counting as 0: a single reading of 75 gives
  // an average of 2.
  for (double entry : loads_) sum += entry;
  status->cpuLoad = int32_t(load);
  status->cpuLoadAverage = int32_t(sum * (1.0 / 30));
}

void MAB_Monitor::advance(Watch& watch, bool held, int32_t threshold, int32_t alarm) {
  // Remembered so that the alarm is sent only when the state changes, not on each call.
  const bool was = watch.alarmed;
  const int64_t now = clock_();
  if (held) {
    if (watch.startMs < 0) watch.startMs = now;  // held from the first call on
    ++watch.counter;
    // Both conditions are needed. Polled every 100 ms, 20 calls pass in 2 s and the alarm waits
    // for the 4 s; polled once a second, the count is what holds it back.
    if (watch.counter >= threshold && !watch.alarmed && now - watch.startMs >= kAlarmPeriodMs)
      watch.alarmed = true;
  } else {
    watch.counter = 0;
    watch.alarmed = false;
    watch.startMs = now;
  }
  if (watch.alarmed != was) MAB_raiseAlarm(alarm, watch.alarmed ? 1 : 0, "", "");
}

void MAB_Monitor::watchStill(bool started) {
  const float level = videoLevel_.level();
  // Compares tenths with the level at which the still period began, not with the last one, so
  // 80.12 and 80.18 count as still but a slow drift ends the period.
  const bool held =
      started && video_ && std::trunc(10 * stillStartLevel_) == std::trunc(10 * level);
  if (!held) stillStartLevel_ = level;
  advance(still_, held, 20, kStillAlarm);
}

void MAB_Monitor::watchSilence(const MAB_Status& status, bool started) {
  for (int i = 0; i < 4; ++i) {
    // Both sides must be at the floor. For a mono input the unused side is there already, so the
    // used one decides.
    const bool held = started && audio_[i] && status.audioLevelLeft[i] == kSilentDb &&
                      status.audioLevelRight[i] == kSilentDb;
    // Each input has its own watch and alarm number, 2016 to 2019.
    advance(silence_[i], held, 21, kSilenceAlarm + i);
  }
}
