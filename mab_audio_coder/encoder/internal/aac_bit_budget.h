// The AAC-LC coder's bit budget per frame and its reservoir: kept as bookkeeping beside a
// core that takes only a bit rate.
#pragma once

#include <cstdint>

namespace aenc {

class AacBitBudget {
 public:
  void Configure(int channels, int frameLength, int samplingRate, float peakRatio,
                 bool constantRate, bool reservoirControl);
  // The budget of the next frame at this bit rate.
  int FrameBudget(uint32_t bitRate);
  // Books the bits the frame used against the budget FrameBudget gave.
  void Account(int bitsUsed);

  bool constantRate() const { return constantRate_; }

 private:
  int CorrectionMark() const { return (reservoirMax_ >> 1) + (reservoirMax_ >> 2); }

  int channels_ = 1;
  int frameLength_ = 1024;
  int samplingRate_ = 48000;
  float peakRatio_ = 1.f;
  bool reservoirControl_ = false;
  bool constantRate_ = false;
  int meanBits_ = 0;
  int peakBits_ = 0;
  int budget_ = 0;
  int reservoirLevel_ = 0;
  int reservoirMax_ = 0;
  float overshootSum_ = 0;
  int overshootCount_ = 0;
};

}  // namespace aenc
