// The average of the last N values of a measurement. Empty slots hold -1.0, so a window not
// yet full averages only the values added so far (and a value of exactly -1.0 ends the run).
#pragma once

#include <cstdint>
#include <memory>

class UT_SlidingAverage {
 public:
  UT_SlidingAverage() = default;
  virtual ~UT_SlidingAverage() = default;

  // Empties the window; n of 0 leaves it without slots.
  void setWindow(uint32_t n);
  // Stores value and returns the average of the filled slots from the first; 0.0 without slots.
  double add(float value);

 private:
  std::unique_ptr<float[]> samples_;
  uint32_t next_ = 0;
  uint32_t size_ = 0;
};
