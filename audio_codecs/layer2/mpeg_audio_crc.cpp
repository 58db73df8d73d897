/*
 * Shifts the value's bits through a 16-bit register, top bit first, XORing in 0x8005 on feedback.
 */
#include "audio_codecs/layer2/mpeg_audio_crc.h"

namespace audio {

uint16_t MpegAudioUpdateCrc16(uint32_t value, int bits, uint16_t crc) {
  for (int i = bits - 1; i >= 0; --i) {
    const bool feedback = ((crc >> 15) ^ (value >> i)) & 1;
    crc = static_cast<uint16_t>(crc << 1);
    if (feedback) crc ^= 0x8005;
  }
  return crc;
}

}  // namespace audio
