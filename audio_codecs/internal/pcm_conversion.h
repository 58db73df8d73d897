// Conversion of interleaved PCM between bit widths, channel layouts and sample rates.
#pragma once

#include "audio_codecs/internal/byte_fifo.h"
#include "audio_codecs/internal/pcm_descriptor.h"

namespace audio {

// Carries the fraction of an output sample frame from one conversion call to the next.
class SampleCountAccumulator {
 public:
  // Output frames for n more input frames at rate a to rate b; Accept keeps the fraction.
  int64_t Preview(int64_t a, int64_t b, int64_t n, double& remainder) const;
  void Accept(double remainder) { remainder_ = remainder; }

 private:
  double remainder_ = 0.0;
};

struct ChannelMatrix {
  float gain[8][8];
  // Each output channel takes one input channel at full gain and nothing else.
  bool IsRouting() const;
  int Source(int output) const;
};

// The matrix used when the set-up gives none: channel to same channel; a mono input
// feeds every output channel; a single output channel averages the inputs.
ChannelMatrix DefaultMatrix(int inputChannels, int outputChannels);

// Converts the whole sample frames waiting in `in` as far as `out` has room; returns
// false when a container width is not 8, 16 or 32 bits.
bool ConvertPcm(ByteFifo& in, const PcmDescriptor& from, ByteFifo& out, const PcmDescriptor& to,
                const ChannelMatrix& matrix, SampleCountAccumulator& accumulator);

}  // namespace audio
