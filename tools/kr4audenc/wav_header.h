// The 44-byte header of a 16-bit PCM WAV file.
#pragma once

#include <cstdint>

namespace kr4audenc {

inline constexpr int kWavHeaderBytes = 44;

void MakeWavHeader(int rate, int channels, uint32_t dataBytes, uint8_t header[kWavHeaderBytes]);

}  // namespace kr4audenc
