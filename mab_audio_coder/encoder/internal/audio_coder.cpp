/*
 * Holds what the concrete coders share: building and freeing a decoder configuration, converting
 * samples to 16 bits and reporting a missing core. FillHeader calls the derived class's Priming
 * and WriteDsi, so a coder supplies only its own values and bits. The decoder-specific information
 * it allocates stays with the header until FreeHeader deletes it.
 */
#include "mab_audio_coder/encoder/internal/audio_coder.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "general/os/os_debug.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"

namespace aenc {

void AudioCoder::FreeHeader(AU_DecoderConfig* header) {
  delete[] header->decoderSpecificInfo;
  header->decoderSpecificInfo = nullptr;
  header->decoderSpecificInfoSize = 0;
}

int AudioCoder::FillHeader(AU_DecoderConfig* header, uint32_t objectType, uint32_t bufferSize,
                           uint32_t bitRate, size_t dsiBufferBytes) {
  header->timeScale = timeScale_;
  header->objectTypeIndication = objectType;
  header->streamType = 5;
  header->upStream = 0;
  header->bufferSizeDB = bufferSize;
  header->maxBitrate = bitRate;
  header->avgBitrate = bitRate;
  header->priming = Priming();
  header->decoderSpecificInfo = nullptr;
  header->decoderSpecificInfoSize = 0;
  // Rounds up to whole 32-bit words, so 5 bytes give 2 words. The writer is given no size, so
  // dsiBufferBytes must cover everything WriteDsi puts out.
  std::vector<uint32_t> words((dsiBufferBytes + 3) / 4);
  AE_BitWriter writer;
  writer.attach(words.data());
  if (const int result = WriteDsi(writer); result != AE_OK) return result;
  if (writer.getBitCount() == 0) return AE_OK;
  const uint32_t bytes = writer.flush();
  header->decoderSpecificInfo = new uint8_t[bytes];
  std::memcpy(header->decoderSpecificInfo, words.data(), bytes);
  header->decoderSpecificInfoSize = bytes;
  return AE_OK;
}

void TruncateToPcm16(const float* samples, size_t count, int16_t* pcm) {
  for (size_t i = 0; i < count; ++i) {
    // NaN is replaced first because converting it to an integer is undefined; -1.9 becomes -1 and
    // 40000 ends at 32767.
    const float value = std::isnan(samples[i]) ? 0.f : std::trunc(samples[i]);
    pcm[i] = static_cast<int16_t>(value > 32767.f ? 32767.f : value < -32768.f ? -32768.f : value);
  }
}

int CoreNotAvailable(const char* coder) {
  OS_DebugError("AE", __FILE__, __LINE__, "%s encoder not available", coder);
  return AE_ERR_SETUP;
}

}  // namespace aenc
