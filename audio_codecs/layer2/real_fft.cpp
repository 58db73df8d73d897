#include "audio_codecs/layer2/real_fft.h"

#include <cmath>

namespace audio {
namespace {

constexpr int kHalf = RealFft::kSize / 2;

// Plain product: the library's operator checks for infinities on every call.
inline std::complex<float> Mul(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

RealFft::RealFft() {
  for (int k = 0; k < kHalf; ++k) {
    const double angle = -2.0 * M_PI * k / kHalf;
    twiddle_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    const double post = -2.0 * M_PI * k / kSize;
    post_[k] = {static_cast<float>(std::cos(post)), static_cast<float>(std::sin(post))};
    int r = 0;
    for (int bit = 1, v = k; bit < kHalf; bit <<= 1, v >>= 1) r = (r << 1) | (v & 1);
    reverse_[k] = r;
  }
}

// The real input is taken as 512 complex pairs, transformed, and then split into
// the spectrum of the even and of the odd samples.
void RealFft::Power(const float* x, float* power) {
  std::complex<float> z[kHalf];
  for (int k = 0; k < kHalf; ++k) z[reverse_[k]] = {x[2 * k], x[2 * k + 1]};
  for (int span = 1; span < kHalf; span <<= 1) {
    const int step = kHalf / (2 * span);
    for (int start = 0; start < kHalf; start += 2 * span) {
      for (int j = 0; j < span; ++j) {
        const std::complex<float> odd = Mul(z[start + j + span], twiddle_[j * step]);
        z[start + j + span] = z[start + j] - odd;
        z[start + j] += odd;
      }
    }
  }
  const float dc = z[0].real() + z[0].imag();
  const float nyquist = z[0].real() - z[0].imag();
  power[0] = dc * dc * 0.5f;
  power[kHalf] = nyquist * nyquist;
  for (int k = 1; k < kHalf; ++k) {
    const std::complex<float> a = z[k];
    const std::complex<float> b = std::conj(z[kHalf - k]);
    const std::complex<float> even = (a + b) * 0.5f;
    const std::complex<float> odd =
        std::complex<float>((a - b).imag() * 0.5f, -(a - b).real() * 0.5f);
    power[k] = std::norm(even + Mul(post_[k], odd));
  }
}

}  // namespace audio
