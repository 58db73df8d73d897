/*
 * Adapts the AAC-LC core to the coder interface. CheckParams keeps the parameters and opens the
 * core, so it must succeed, directly or through Init, before a frame is coded; the config and
 * header are built from the same kept values.
 */
#include "audio/encoder/aacplus_coder.h"

#include "audio/encoder/audio_encoder.h"
#include "audio/encoder/audio_specific_config.h"

namespace aenc {

namespace {
constexpr uint32_t kOutputCapacity = 1000;
}

int AacPlusCoder::CheckParams(const CoderParams& params) {
  params_ = params;
  if (params_.options[5] != 0) return CoreNotAvailable("aacPlus");
  const AacCoreSettings settings{params_.samplingRate,    params_.channels,
                                 params_.bitRate,         -1.f,
                                 params_.options[0] != 0, false};
  return core_.Open(settings) ? AE_OK : AE_ERR_SBR_CONFIG;
}

int AacPlusCoder::Init(CoderParams& params) {
  if (const int result = CheckParams(params); result != AE_OK) return result;
  params.frameLength = LavcAac::kFrameLength;
  return AE_OK;
}

int AacPlusCoder::Encode(const float* samples, uint8_t* output, uint32_t* outputSize, uint32_t) {
  // A result of 0 bytes counts as success and is passed on as an empty unit; only a negative one
  // is an error, and that leaves *outputSize untouched.
  const int bytes = core_.Encode(samples, output, kOutputCapacity);
  if (bytes < 0) return AE_ERR_ENCODE;
  *outputSize = static_cast<uint32_t>(bytes);
  return AE_OK;
}

int AacPlusCoder::WriteDsi(AE_BitWriter& writer) {
  return WriteAacLcConfig(writer, params_.samplingRate, params_.channels, LavcAac::kFrameLength);
}

int AacPlusCoder::GetHeader(AU_DecoderConfig* header) {
  return FillHeader(header, 64, params_.channels * 6144 / 8, params_.bitRate, 40);
}

}  // namespace aenc
