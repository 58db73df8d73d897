// The session monitor: the status record of a running engine from its meters and its
// components' rate meters, and the still-picture and silence alarms raised while it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mab/encoder/mab_video_component.h"
#include "mab/engine/mab_capture_driver.h"
#include "mab/engine/mab_meters.h"
#include "mab/mab_sdk.h"
#include "mab/plumbing/mab_component.h"
#include "mab/plumbing/mab_connector.h"
#include "mab/plumbing/mab_wall_clock.h"

class MAB_Monitor {
 public:
  enum : int32_t { kStillAlarm = 2007, kSilenceAlarm = 2016 };
  // Milliseconds of a monotonic clock; the still and silence periods are timed with it.
  using Clock = std::function<int64_t()>;

  // The processor meter reads statPath and takes its priming reading here.
  explicit MAB_Monitor(std::string statPath = "/proc/stat");
  MAB_Monitor(const MAB_Monitor&) = delete;
  MAB_Monitor& operator=(const MAB_Monitor&) = delete;

  void setClock(Clock clock);
  // Sorts the components by name: the video one, up to four audio ones in order, the scene,
  // object-descriptor and still-image ones; none is owned.
  void attach(MAB_CaptureDriver* capture, const std::vector<MAB_Component*>& components,
              MAB_Connector* videoConnector, MAB_WallClock* wallClock);
  void detach();
  // Leaving state 1 resets the audio meters and the video level.
  void setRunState(int32_t state, int32_t code);
  void configureAudioMeter(float rate, int32_t channels, int32_t mode, int32_t input);
  void pushAudio(const int16_t* samples, int32_t count, int32_t input);
  void updateVideoLevel(const uint8_t* picture, int64_t time, int32_t width, int32_t height);
  // Capture device, encoder and performance (ring overflow) counts; 0 for what is missing.
  void getSkippedFrames(int32_t* capture, int32_t* encoder, int32_t* performance);
  // Fills the record and raises or clears the alarms; pictureFlag is not used.
  void getStatus(MAB_Status* status, int32_t pictureFlag);

 private:
  // One alarm condition held for a period of the clock.
  struct Watch {
    int32_t counter = 0;
    int64_t startMs = -1;  // none before the first reset
    bool alarmed = false;
  };

  void fillRates(MAB_Status* status);
  void fillAudio(MAB_Status* status);
  void fillLoad(MAB_Status* status);
  void watchStill(bool started);
  void watchSilence(const MAB_Status& status, bool started);
  // Advances a watch: held counts the condition; raises after threshold calls and 4 s.
  void advance(Watch& watch, bool held, int32_t threshold, int32_t alarm);
  static float RateOf(MAB_Component* component, bool bits);

  std::mutex mutex_;
  Clock clock_;
  MAB_CaptureDriver* capture_ = nullptr;
  MAB_VideoComponent* video_ = nullptr;
  MAB_Connector* videoConnector_ = nullptr;
  MAB_Component* audio_[4] = {};
  MAB_Component* scene_ = nullptr;
  MAB_Component* od_ = nullptr;
  MAB_Component* image_ = nullptr;
  MAB_WallClock* wallClock_ = nullptr;
  int32_t runState_ = 0;
  int32_t errorCode_ = 0;
  MAB_AudioLevelMeter audioMeters_[4];
  MAB_VideoLevel videoLevel_;
  MAB_CpuLoad cpuLoad_;
  double loads_[30] = {};
  int32_t nextLoad_ = 0;
  float stillStartLevel_ = 0;
  Watch still_;
  Watch silence_[4];
};
