#include "audio_codecs/ac3/ac3_transform.h"

#include <cmath>

namespace audio::ac3 {
namespace {

constexpr int kHalf = Transform::kOutput;  // M: coefficients
constexpr int kQuarter = kHalf / 2;        // FFT length
constexpr int kFftBits = 7;
constexpr double kPi = 3.14159265358979323846;

// Zeroth-order modified Bessel function of the first kind.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; term > 1e-20 * sum; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
  }
  return sum;
}

// Tables shared read-only by every encoder: built once, thread-safe.
struct Tables {
  float window[kHalf];
  std::complex<float> preTwiddle[kQuarter];   // exp(-i pi (n + 1/4) / M)
  std::complex<float> postTwiddle[kQuarter];  // exp(-i pi n / M)
  std::complex<float> fftRoots[kQuarter / 2];
  int bitReverse[kQuarter];

  Tables() {
    // Kaiser-Bessel-derived window, alpha 5.
    double kernel[kHalf + 1];
    double total = 0;
    for (int j = 0; j <= kHalf; ++j) {
      double r = 2.0 * j / kHalf - 1.0;
      kernel[j] = BesselI0(kPi * 5.0 * std::sqrt(1.0 - r * r));
      total += kernel[j];
    }
    double running = 0;
    for (int n = 0; n < kHalf; ++n) {
      running += kernel[n];
      window[n] = static_cast<float>(std::sqrt(running / total));
    }
    for (int n = 0; n < kQuarter; ++n) {
      preTwiddle[n] = std::polar(1.0f, static_cast<float>(-kPi * (n + 0.25) / kHalf));
      postTwiddle[n] = std::polar(1.0f, static_cast<float>(-kPi * n / kHalf));
      int reversed = 0;
      for (int b = 0; b < kFftBits; ++b) reversed |= ((n >> b) & 1) << (kFftBits - 1 - b);
      bitReverse[n] = reversed;
    }
    for (int n = 0; n < kQuarter / 2; ++n) {
      fftRoots[n] = std::polar(1.0f, static_cast<float>(-2.0 * kPi * n / kQuarter));
    }
  }
};

const Tables& SharedTables() {
  static const Tables tables;
  return tables;
}

// Plain product: std::complex's operator* also handles infinities, which costs.
inline std::complex<float> Multiply(std::complex<float> a, std::complex<float> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

void Fft(std::complex<float>* data, const Tables& t) {
  for (int size = 2; size <= kQuarter; size *= 2) {
    int half = size / 2;
    int stride = kQuarter / size;
    for (int start = 0; start < kQuarter; start += size) {
      for (int j = 0; j < half; ++j) {
        std::complex<float> odd = Multiply(data[start + j + half], t.fftRoots[j * stride]);
        data[start + j + half] = data[start + j] - odd;
        data[start + j] += odd;
      }
    }
  }
}

}  // namespace

const float* Transform::Window() { return SharedTables().window; }

void Transform::Forward(const float* input, float* output) {
  const Tables& t = SharedTables();
  // Window, then fold the four quarters (a, b, c, d) into the DCT-IV input
  // (-c reversed - d, a - b reversed).
  float x[kInput];
  for (int n = 0; n < kHalf; ++n) {
    x[n] = input[n] * t.window[n];
    x[kInput - 1 - n] = input[kInput - 1 - n] * t.window[n];
  }
  float folded[kHalf];
  for (int n = 0; n < kQuarter; ++n) {
    folded[n] = -x[3 * kQuarter - 1 - n] - x[3 * kQuarter + n];
    folded[kQuarter + n] = x[n] - x[kHalf - 1 - n];
  }
  // DCT-IV through a complex FFT of a quarter of the length.
  std::complex<float> z[kQuarter];
  for (int n = 0; n < kQuarter; ++n)
    z[t.bitReverse[n]] = Multiply({folded[2 * n], folded[kHalf - 1 - 2 * n]}, t.preTwiddle[n]);
  Fft(z, t);
  // The decoder's transform carries a factor -2/N.
  const float scale = -2.0f / kInput;
  for (int k = 0; k < kQuarter; ++k) {
    std::complex<float> y = Multiply(z[k], t.postTwiddle[k]);
    output[2 * k] = y.real() * scale;
    output[kHalf - 1 - 2 * k] = -y.imag() * scale;
  }
}

}  // namespace audio::ac3
