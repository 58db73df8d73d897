/*
 * Answers for coders that check their parameters but can never encode. Init calls the derived
 * class's CheckParams first and hands back its code on failure; only parameters that pass reach
 * CoreNotAvailable, so a wrong rate or channel count is reported ahead of the missing core. The
 * other calls return fixed codes and leave their arguments alone, so an output size or header
 * keeps whatever the caller had in it.
 */
#include "mab_audio_coder/encoder/internal/unavailable_coder.h"

#include "general/os/os_debug.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"

namespace aenc {

namespace {

// A bit rate has to equal an entry: at 8 kHz, 8000 is refused although 7700 and 8300 are listed.
constexpr uint32_t kCelpRates8k[] = {
    3850, 4250, 4650, 4900, 5200, 5500, 5700,  6000,  6200,  6300,  6600,  6900,  7100,  7300,
    7700, 8300, 8700, 9100, 9500, 9900, 10300, 10500, 10700, 11000, 11400, 11800, 12000, 12200};
constexpr uint32_t kCelpRates16k[] = {14400, 16000, 18667, 22533};

}  // namespace

int UnavailableCoder::Init(CoderParams& params) {
  if (const int result = CheckParams(params); result != AE_OK) return result;
  return CoreNotAvailable(name_);
}

int UnavailableCoder::WriteDsi(AE_BitWriter&) { return AE_ERR_SETUP; }

int UnavailableCoder::Encode(const float*, uint8_t*, uint32_t*, uint32_t) {
  return AE_ERR_NOT_CONFIGURED;
}

int UnavailableCoder::GetHeader(AU_DecoderConfig*) { return AE_ERR_SETUP; }

int SbrCoder::CheckParams(const CoderParams& params) {
  if (params.samplingRate != 44100 && params.samplingRate != 48000) {
    OS_DebugError("AE", __FILE__, __LINE__, "SBR : 44.1 and 48 kHz support only!");
    return AE_ERR_SBR_CONFIG;
  }
  // Rate and channel count go together: 48000 mono or 24000 stereo fails too.
  const bool mono24 = params.channels == 1 && params.bitRate == 24000;
  const bool stereo48 = params.channels == 2 && params.bitRate == 48000;
  if (!mono24 && !stereo48) {
    OS_DebugError("AE", __FILE__, __LINE__,
                  "SBR: 24 kbit/s mono or 48 kbit/s stereo only supported !");
    return AE_ERR_SBR_CONFIG;
  }
  return AE_OK;
}

int CelpCoder::CheckParams(const CoderParams& params) {
  if (params.kind != CoderKind::kCelp) return AE_ERR_SETUP;
  if (params.channels != 1) return AE_ERR_CHANNELS;
  if (params.samplingRate != 8000 && params.samplingRate != 16000) return AE_ERR_SAMPLING_RATE;
  const bool listed = params.samplingRate == 8000 ? IsListed(kCelpRates8k, params.bitRate)
                                                  : IsListed(kCelpRates16k, params.bitRate);
  return listed ? AE_OK : AE_ERR_BIT_RATE;
}

int QcelpCoder::CheckParams(const CoderParams& params) {
  if (params.channels != 1) return AE_ERR_CHANNELS;
  return params.samplingRate == 8000 ? AE_OK : AE_ERR_SAMPLING_RATE;
}

}  // namespace aenc
