// The optional pre-filter: a luma smoothing whose strength the engine adapts to how hard
// the core finds the pictures.
#pragma once

#include <cstdint>
#include <vector>

class VE_PreFilter {
 public:
  // Width and height are rounded up to multiples of 16 for the buffer.
  VE_PreFilter(int width, int height);
  // Strength 0 passes the picture through; 1 to 5 blend a 3x3 mean in by strength / 8.
  // Returns the picture to code (this filter's buffer unless strength is 0).
  const uint8_t* apply(const uint8_t* picture, int width, int height, int strength);

 private:
  std::vector<uint8_t> buffer_;
};
