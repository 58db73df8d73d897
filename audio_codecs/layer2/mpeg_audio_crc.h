// CRC-16 of MPEG audio frames (x^16 + x^15 + x^2 + 1, fed most significant bit first).
#pragma once

#include <cstdint>

namespace audio {

// Feeds the low `bits` bits of value into crc and returns the new register.
uint16_t MpegAudioUpdateCrc16(uint32_t value, int bits, uint16_t crc);

}  // namespace audio
