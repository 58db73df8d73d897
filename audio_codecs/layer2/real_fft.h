// 1024-point real FFT for the psychoacoustic model.
#pragma once

#include <complex>

namespace audio {

class RealFft {
 public:
  static constexpr int kSize = 1024;
  RealFft();
  // Writes the power of lines 0..512 of x[0..1023]: line 0 is halved, line 512 is not.
  void Power(const float* x, float* power);

 private:
  std::complex<float> twiddle_[kSize / 2];
  std::complex<float> post_[kSize / 2];
  int reverse_[kSize / 2];
};

}  // namespace audio
