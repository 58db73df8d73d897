// Shape of a PCM stream on one side of the transcoder.
#pragma once

#include <cstdint>

namespace audio {

struct PcmDescriptor {
  int32_t rate = 0;
  int32_t bits = 0;
  int32_t container = 0;  // 8, 16 or 32 bits per stored sample
  int32_t channels = 0;
  int32_t unitBytes = 0;  // bytes the next stage takes at a time

  int32_t FrameBytes() const { return container * channels / 8; }
  bool SameShape(const PcmDescriptor& o) const {
    return rate == o.rate && bits == o.bits && container == o.container && channels == o.channels;
  }
};

inline int32_t ContainerBits(int32_t bits) { return bits <= 8 ? 8 : bits <= 16 ? 16 : 32; }

}  // namespace audio
