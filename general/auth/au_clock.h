// The media clock an output session paces its sending by.
#pragma once

#include <cstdint>

class AU_Clock {
 public:
  // Current media time in milliseconds.
  virtual int64_t now() = 0;
  virtual ~AU_Clock() = default;
};
