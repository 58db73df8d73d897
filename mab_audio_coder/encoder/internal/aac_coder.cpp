/*
 * Runs AAC-LC on the libavcodec core with a bit budget kept alongside. Init checks and adjusts the
 * parameters, opens the core and configures the budget, so it must succeed before Encode or Flush.
 * Both of these pass the core's answer through Finish, and the headers are written from the same
 * adjusted parameters.
 */
#include "mab_audio_coder/encoder/internal/aac_coder.h"

#include <algorithm>

#include "general/os/os_debug.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"
#include "mab_audio_coder/encoder/internal/aac_headers.h"

namespace aenc {

namespace {
constexpr int kFrameLength = LavcAac::kFrameLength;
}

// Works on the copy in params_, so the adjustments below reach the core and the headers but not
// the caller's parameters.
int AacCoder::CheckParams(const CoderParams& params) {
  params_ = params;
  const uint32_t rate = params_.samplingRate;
  if (params_.channels != 1 && params_.channels != 2) {
    OS_DebugError("AE", __FILE__, __LINE__, "AAC: wrong number of channels %d !", params_.channels);
    return AE_ERR_BIT_RATE;
  }
  if (params_.bitRate < rate / 2) {
    OS_DebugError("AE", __FILE__, __LINE__,
                  "AAC: minimum bitrate for this sampling frequency is %u !", rate / 2);
    return AE_ERR_BIT_RATE;
  }
  // Six bits a sample make 6144 bits per channel over 1024 samples, the size of the decoder's
  // input buffer. Stereo at 48000 Hz may thus ask for 24000 to 576000 bit/s.
  const uint32_t maxRate = rate * params_.channels * 6;
  if (params_.bitRate > maxRate) {
    OS_DebugError("AE", __FILE__, __LINE__, "AAC: max bitrate for requested samp. freq. is %u !",
                  maxRate);
    return AE_ERR_BIT_RATE;
  }
  // One channel has nothing to code jointly, so the stereo flags are dropped.
  if (params_.channels == 1) params_.options[0] = params_.options[1] = 0;
  // Caps the bandwidth at half the sampling rate; -1, the coder's own choice, passes through
  // unchanged.
  params_.bandwidth = std::min(params_.bandwidth, static_cast<float>(rate) / 2);
  // Constant rate means that no frame may peak above the mean, hence a ratio of 1.
  if (params_.options[4] != 0 || params_.peakRatio < 1.f) params_.peakRatio = 1.f;
  return AE_OK;
}

int AacCoder::Init(CoderParams& params) {
  if (const int result = CheckParams(params); result != AE_OK) return result;
  params.frameLength = kFrameLength;
  const AacCoreSettings settings{params_.samplingRate,    params_.channels,
                                 params_.bitRate,         params_.bandwidth,
                                 params_.options[0] != 0, params_.options[1] != 0};
  if (!core_.Open(settings)) {
    OS_DebugError("AE", __FILE__, __LINE__, "AAC: the AAC core refused %u Hz, %u bit/s",
                  params_.samplingRate, params_.bitRate);
    return AE_ERR_SETUP;
  }
  budget_.Configure(params_.channels, kFrameLength, static_cast<int>(params_.samplingRate),
                    params_.peakRatio, params_.options[4] != 0, params_.reservoirControl != 0);
  return AE_OK;
}

int AacCoder::Encode(const float* samples, uint8_t* output, uint32_t* outputSize,
                     uint32_t bitRate) {
  // Called for its effect on budget_, which Finish books against. The core was opened with its own
  // rate, so bitRate changes the bookkeeping only.
  budget_.FrameBudget(bitRate);
  return Finish(core_.Encode(samples, output, AacMaxUnitBytes(params_.channels)), outputSize);
}

// Asks for no new budget: drained units are booked against that of the last encoded frame.
int AacCoder::Flush(uint8_t* output, uint32_t* outputSize) {
  return Finish(core_.Drain(output, AacMaxUnitBytes(params_.channels)), outputSize);
}

int AacCoder::Finish(int bytes, uint32_t* outputSize) {
  // On failure neither the budget nor outputSize is touched. Zero bytes is a valid answer and is
  // booked as an empty frame.
  if (bytes < 0) return AE_ERR_ENCODE;
  budget_.Account(bytes * 8);
  *outputSize = static_cast<uint32_t>(bytes);
  return AE_OK;
}

int AacCoder::WriteDsi(AE_BitWriter& writer) {
  return WriteAacLcConfig(writer, params_.samplingRate, params_.channels, kFrameLength);
}

int AacCoder::GetHeader(AU_DecoderConfig* header) {
  return FillHeader(header, AacLcObjectType(params_.options[2]), AacMaxUnitBytes(params_.channels),
                    params_.bitRate, 40);
}

}  // namespace aenc
