/*
 * Resamples a block by blending neighbouring frames linearly. The output length follows from the
 * block's duration plus the time left over from the block before.
 */
#include "quintaloom/internal/audio_feed.h"

#include <algorithm>

namespace quint {

std::size_t AudioResampler::Resample(const std::int16_t* in, std::size_t length, long rateIn,
                                     long rateOut, std::int16_t* out) {
  const std::size_t inFrames = length / kSampleFrameBytes;
  if (inFrames == 0 || rateIn <= 0 || rateOut <= 0) return 0;
  const double x =
      (double(rateIn) * remainder_ + double(inFrames)) * double(rateOut) / double(rateIn);
  const auto n = static_cast<std::size_t>(x);
  // Kept in seconds. From 44100 to 48000, 100 frames make 108.84: 108 are written, and the next
  // 100 make 109.69, so 109.
  remainder_ = (x - double(n)) / double(rateOut);
  const std::size_t outFrames = std::min(n, kAudioBufferBytes / kSampleFrameBytes);
  if (outFrames == 0) return 0;
  const double step = 1.0 / (double(outFrames) / double(inFrames));
  for (std::size_t i = 0; i < outFrames; ++i) {
    const double position = double(i) * step;
    const std::size_t p = std::min(static_cast<std::size_t>(position), inFrames - 1);
    const double f = position - double(p);
    // The last output frame repeats frame p unblended, and the clamp keeps reads inside the block.
    const std::size_t next = i + 1 == outFrames ? p : std::min(p + 1, inFrames - 1);
    for (int channel = 0; channel < 2; ++channel) {
      const double a = in[2 * p + channel], b = in[2 * next + channel];
      out[2 * i + channel] = static_cast<std::int16_t>((b - a) * f + a);
    }
  }
  return outFrames * kSampleFrameBytes;
}

}  // namespace quint
