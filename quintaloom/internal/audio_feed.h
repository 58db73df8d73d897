// The audio side of the engine feed: 16-bit stereo blocks (4 bytes a sample frame) copied
// or linearly resampled into the engine's buffer, the fraction of an output sample carried
// from block to block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quint {

inline constexpr std::size_t kAudioBufferBytes = 204800;
inline constexpr std::size_t kSampleFrameBytes = 4;

// The bytes kept of a block when only one in `factor` parts is encoded: whole sample frames,
// so that the channels never swap.
inline std::size_t KeptBytes(std::size_t length, long factor) {
  const std::size_t kept = length / static_cast<std::size_t>(factor > 0 ? factor : 1);
  const std::size_t whole = kept - kept % kSampleFrameBytes;
  return whole < kAudioBufferBytes ? whole
                                   : kAudioBufferBytes - kAudioBufferBytes % kSampleFrameBytes;
}

class AudioResampler {
 public:
  // Resamples `length` bytes from rateIn to rateOut into `out` (kAudioBufferBytes); returns
  // the bytes written. A block without a whole sample frame gives nothing.
  std::size_t Resample(const std::int16_t* in, std::size_t length, long rateIn, long rateOut,
                       std::int16_t* out);

 private:
  double remainder_ = 0.0;
};

}  // namespace quint
