// Ring of the latest 128 {byte position, time} marks that gives each block of
// output the time of the input that produced it, across codecs whose byte rates
// differ. Positions are counted in bytes of the intermediate PCM; times in 90 kHz.
#pragma once

#include <cstdint>
#include <memory>

namespace audio {

class TimestampRing {
 public:
  static constexpr int32_t kCapacity = 128;

  void SetInputRate(double bitRate, double frameBytes);
  void SetOutputRate(double bitRate, double frameBytes);
  void SetIntermediateRate(double bitRate);
  // Creates the marks once both the input and the output bit rates are known.
  void Allocate();

  // Records that the input byte at inputPosition has the given time.
  bool AddMark(int64_t time, int64_t inputPosition);
  // Time of the output byte at outputPosition, or -1.
  int64_t TimeAt(int64_t outputPosition, int64_t count) const;

  int64_t MapInputPosition(int64_t position) const;
  int64_t MapOutputPosition(int64_t position) const;

 private:
  struct Mark {
    int64_t position;
    int64_t time;
  };

  const Mark& At(int64_t index) const { return marks_[index % capacity_]; }
  int64_t FindFollowingMark(int64_t position) const;

  double intermediateBitRate_ = 0;
  double inputBitRate_ = 0;
  double outputBitRate_ = 0;
  double inputFrameBytes_ = 0;
  double outputFrameBytes_ = 0;
  int64_t marked_ = -1;
  int32_t capacity_ = 0;
  // Indexes grow without bound; the slot is the index modulo the capacity.
  int64_t newest_ = 0;
  int64_t oldest_ = 0;
  std::unique_ptr<Mark[]> marks_;
};

}  // namespace audio
