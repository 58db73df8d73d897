// The 512-point forward MDCT whose inverse is the AC-3 decoder's long-block
// transform: 512 windowed samples in, 256 coefficients out.
#pragma once

#include <complex>

namespace audio::ac3 {

class Transform {
 public:
  static constexpr int kInput = 512;
  static constexpr int kOutput = 256;

  // Windows and transforms one block; the coefficients keep the decoder's scale.
  static void Forward(const float* input, float* output);
  // The first half of the symmetric window.
  static const float* Window();
};

}  // namespace audio::ac3
