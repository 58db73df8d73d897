// The abstract coder every audio coder of the interface derives from, and the parameter
// record the interface hands it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "general/auth/au_records.h"
#include "general/util/bit_io.h"

namespace aenc {

enum class CoderKind : uint8_t {
  kAac = 0,
  kCelp = 2,
  kAmrNb = 3,
  kAmrWb = 4,
  kQcelp = 5,
  kMp3 = 6
};

struct CoderParams {
  uint32_t samplingRate = 0;
  uint8_t channels = 0;
  uint32_t bitRate = 0;
  uint32_t localDecoding = 0;  // never requested here
  uint16_t frameLength = 0;    // written by Init
  CoderKind kind = CoderKind::kAac;
  uint8_t options[8] = {};
  uint32_t sbrSignalling = 0;
  float peakRatio = 0;
  float bandwidth = 0;
  uint8_t reservoirControl = 0;
  float mp3Value = 0;  // MP3: option bytes 4 to 7 as one float (lowpass or quality)
};

class AudioCoder {
 public:
  virtual ~AudioCoder() = default;

  // Validates through CheckParams and sets up the coder; writes the frame length.
  virtual int Init(CoderParams& params) = 0;
  // The decoder-specific information; 0 or a result code.
  virtual int WriteDsi(AE_BitWriter& writer) = 0;
  // One frame of interleaved samples in the 16-bit range into output; sets the byte count.
  virtual int Encode(const float* samples, uint8_t* output, uint32_t* outputSize,
                     uint32_t bitRate) = 0;
  // At the end: the next unit the coder still holds; the byte count is 0 once none is left.
  virtual int Flush(uint8_t*, uint32_t* outputSize) {
    *outputSize = 0;
    return 0;
  }
  // Fills the decoder configuration and allocates its decoder-specific information.
  virtual int GetHeader(AU_DecoderConfig* header) = 0;
  virtual int CheckParams(const CoderParams& params) = 0;
  // Whether a library here provides the codec core these parameters set up.
  virtual bool HasCore(const CoderParams&) const { return true; }

  static void FreeHeader(AU_DecoderConfig* header);
  void SetTimeScale(uint32_t timeScale) { timeScale_ = timeScale; }

 protected:
  // Samples of the core's own that its decoded stream carries ahead of the input.
  virtual uint32_t Priming() const { return 0; }
  // The fields every audio header shares, with the decoder-specific information written by
  // WriteDsi into a buffer of dsiBufferBytes (none when it writes nothing).
  int FillHeader(AU_DecoderConfig* header, uint32_t objectType, uint32_t bufferSize,
                 uint32_t bitRate, size_t dsiBufferBytes);

  uint32_t timeScale_ = 1000;
};

// Float samples to 16-bit by truncation toward zero, held to the 16-bit range.
void TruncateToPcm16(const float* samples, size_t count, int16_t* pcm);

template <size_t N>
bool IsListed(const uint32_t (&list)[N], uint32_t value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Logs "<coder> encoder not available" for a coder whose core no library here provides.
int CoreNotAvailable(const char* coder);

}  // namespace aenc
