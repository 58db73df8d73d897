// The IEEE 1180 measurement of an 8 x 8 inverse transform: 10000 blocks of the standard's
// generator per input range and sign, against the double-precision reference transform.
#pragma once

#include <cstdint>
#include <functional>

namespace ieee1180 {

struct Figures {
  int peak = 0;
  double worstPixelMse = 0, overallMse = 0, worstPixelMean = 0, overallMean = 0;
  bool Within1180() const;
};

struct Range {
  long low, high;
};
// The six runs: each range with both signs.
inline constexpr Range kRanges[] = {{256, 255}, {5, 5}, {300, 300}};

// The transform under test: coefficients (rounded, clipped to -2048..2047) in, samples out.
// It may change the coefficients as a decoder's mismatch control does; the reference then
// transforms the changed ones.
using Inverse = std::function<void(int16_t coefficients[64], int16_t samples[64])>;

Figures Measure(const Inverse& inverse, Range range, int sign);

// One table line per run: "label range sign figures verdict".
void PrintHeader();
void PrintRow(const char* label, Range range, int sign, const Figures& f);

}  // namespace ieee1180
