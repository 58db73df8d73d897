// The session monitor's meters: peak levels of an audio input, the mean luma of the video
// input and the processor load.
#pragma once

#include <cstdint>
#include <string>

// Positive peaks per channel with a 0.4 s half-life.
class MAB_AudioLevelMeter {
 public:
  enum : int32_t { kMaxChannels = 16 };

  // mode: 1 mono left, 2 stereo, 3 dual mono, 4 mono right, 0 none.
  void configure(float rate, int32_t channels, int32_t mode);
  int32_t mode() const { return mode_; }
  // count interleaved samples; a trailing part frame is left out.
  void process(const int16_t* samples, int32_t count);
  // -30..0 dBFS, truncated toward zero; 0 for a channel the meter does not have.
  int8_t levelDb(int32_t channel) const;
  void reset();

 private:
  float rate_ = 0;
  int32_t channels_ = 0;
  int32_t mode_ = 0;
  double levels_[kMaxChannels] = {};
  double decay_ = 0;
};

// The mean luma of at most one picture per second of media time.
class MAB_VideoLevel {
 public:
  // time in 100-ns units; picture is planar with its luma plane first.
  void update(const uint8_t* picture, int64_t time, int32_t width, int32_t height);
  float level() const { return level_; }
  void reset();

 private:
  float level_ = 0;
  int64_t lastTime_ = 0;
};

// Processor load between two readings of the system's time counters.
class MAB_CpuLoad {
 public:
  // Takes the priming reading, which only sets the previous times.
  explicit MAB_CpuLoad(std::string statPath = "/proc/stat");
  // 0 with the load in percent (-1.0 when there is no previous reading), else a code
  // with -1.0.
  int32_t read(double* load);

 private:
  bool sample(uint64_t* idle, uint64_t* total) const;

  std::string path_;
  bool available_ = false;
  uint64_t previousIdle_ = 0;
  uint64_t previousTotal_ = 0;
  double lastLoad_ = 0;
};
