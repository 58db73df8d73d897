/*
 * Writes the bit fields that tell a decoder the rate and channels of an AAC stream, either as an
 * AudioSpecificConfig or as an ADTS header before each unit. Both look the rate up in one table,
 * but only the former can spell out a rate the table lacks. The order and widths of the putBits
 * calls are the format itself.
 */
#include "mab_audio_coder/encoder/internal/aac_headers.h"

#include <cstring>
#include <iterator>

#include "general/os/os_debug.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"

namespace aenc {

namespace {
// The position in this array is the coded index, so the order must not change.
constexpr uint32_t kIndexedRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                      24000, 22050, 16000, 12000, 11025, 8000};
constexpr uint32_t kEscapeIndex = 15;
}  // namespace

// Only exact matches count: 44100 gives 4, 44000 gives 15.
uint32_t SamplingFrequencyIndex(uint32_t samplingRate) {
  for (uint32_t i = 0; i < std::size(kIndexedRates); ++i) {
    if (kIndexedRates[i] == samplingRate) return i;
  }
  return kEscapeIndex;
}

void PutSamplingFrequency(AE_BitWriter& writer, uint32_t samplingRate) {
  const uint32_t index = SamplingFrequencyIndex(samplingRate);
  writer.putBits(index, 4);
  if (index == kEscapeIndex) writer.putBits(samplingRate & 0xFFFFFF, 24);
}

// A table rate makes 16 bits in all: 44100 Hz stereo with 1024 samples gives 0x12 0x10. An escaped
// rate makes 40. Nothing is written when the channel count is refused.
int WriteAacLcConfig(AE_BitWriter& writer, uint32_t samplingRate, uint32_t channels,
                     uint32_t frameLength) {
  if (channels > 2) {
    OS_DebugError("AE", __FILE__, __LINE__, "AAC::writeDSI received %u channel(s).", channels);
    return AE_ERR_SBR_CONFIG;
  }
  writer.putBits(2, 5);
  PutSamplingFrequency(writer, samplingRate);
  writer.putBits(channels, 4);
  writer.putBits(frameLength != 1024 ? 1 : 0, 1);
  writer.putBits(0, 2);  // dependsOnCoreCoder, extensionFlag
  return AE_OK;
}

void WriteAdtsHeader(uint8_t* out, uint32_t samplingRate, uint32_t channels, uint32_t unitBytes) {
  // The fields add up to 56 bits, so two words hold them with one byte to spare, which is not
  // copied.
  uint32_t words[2] = {};
  AE_BitWriter writer;
  writer.attach(words);
  writer.putBits(0xFFF, 12);  // syncword
  writer.putBits(0, 1);       // MPEG-4
  writer.putBits(0, 2);       // layer
  writer.putBits(1, 1);       // no CRC
  writer.putBits(1, 2);       // AAC-LC, object type - 1
  writer.putBits(SamplingFrequencyIndex(samplingRate), 4);
  writer.putBits(0, 1);  // private bit
  writer.putBits(channels, 3);
  writer.putBits(0, 4);  // original_copy, home and the two copyright bits
  // The length counts the header too: a raw unit of 1536 bytes is entered as 1543.
  writer.putBits(unitBytes + kAdtsHeaderBytes, 13);
  writer.putBits(0x7FF, 11);  // variable rate
  writer.putBits(0, 2);       // one raw data block
  writer.flush();
  std::memcpy(out, words, kAdtsHeaderBytes);
}

}  // namespace aenc
