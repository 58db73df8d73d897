/*
 * Codes plain AAC on the libavcodec core and delivers units raw or behind an ADTS header. The core
 * writes its unit past the space kept for the header, and Finish fills that space afterwards,
 * since the header carries the unit's size. CheckParams already opens the core, so Encode and
 * Flush depend on its success through Init.
 */
#include "mab_audio_coder/encoder/internal/aacplus_coder.h"

#include "mab_audio_coder/encoder/audio_encoder_api.h"
#include "mab_audio_coder/encoder/internal/aac_headers.h"

namespace aenc {

int AacPlusCoder::CheckParams(const CoderParams& params) {
  params_ = params;
  // Refused before the core is opened, in agreement with HasCore.
  if (params_.options[5] != 0) return CoreNotAvailable("aacPlus");
  // An ADTS header has only the 4-bit index and no field for an escaped rate.
  if (AdtsOutput() && SamplingFrequencyIndex(params_.samplingRate) == 15) return AE_ERR_SBR_CONFIG;
  // The caller's bandwidth and second stereo flag are not used here: -1 leaves the bandwidth to
  // the coder and the flag is fixed to off.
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

uint32_t AacPlusCoder::HeaderBytes() const { return AdtsOutput() ? kAdtsHeaderBytes : 0; }

// The per-call bit rate is ignored; the core keeps the one it was opened with. Output must have
// room for the header and the largest unit, 7 + 1536 bytes for stereo.
int AacPlusCoder::Encode(const float* samples, uint8_t* output, uint32_t* outputSize, uint32_t) {
  const uint32_t header = HeaderBytes();
  return Finish(core_.Encode(samples, output + header, AacMaxUnitBytes(params_.channels)), output,
                outputSize);
}

int AacPlusCoder::Flush(uint8_t* output, uint32_t* outputSize) {
  const uint32_t header = HeaderBytes();
  return Finish(core_.Drain(output + header, AacMaxUnitBytes(params_.channels)), output,
                outputSize);
}

int AacPlusCoder::Finish(int bytes, uint8_t* output, uint32_t* outputSize) {
  // Leaves outputSize as it was, so the caller must go by the result.
  if (bytes < 0) return AE_ERR_ENCODE;
  const uint32_t header = HeaderBytes();
  // A unit the library has not given yet stays empty, without a header.
  if (header != 0 && bytes > 0) {
    WriteAdtsHeader(output, params_.samplingRate, params_.channels, static_cast<uint32_t>(bytes));
  }
  *outputSize = bytes > 0 ? header + static_cast<uint32_t>(bytes) : 0;
  return AE_OK;
}

int AacPlusCoder::WriteDsi(AE_BitWriter& writer) {
  return WriteAacLcConfig(writer, params_.samplingRate, params_.channels, LavcAac::kFrameLength);
}

int AacPlusCoder::GetHeader(AU_DecoderConfig* header) {
  // With ADTS output the MPEG-2 choice in option byte 2 has no effect.
  const uint32_t objectType = AdtsOutput() ? 202 : AacLcObjectType(params_.options[2]);
  return FillHeader(header, objectType, AacMaxUnitBytes(params_.channels), params_.bitRate, 40);
}

}  // namespace aenc
