/*
 * Turns a coder id and its parameters into a coder that is set up for use. CreateCoder checks the
 * channel count, then the limits of that id, and only then builds the object and runs its Init,
 * which may still refuse what passed here. CoderHasCore builds a temporary coder through the same
 * switch just to ask about its core, without those checks and without Init.
 */
#include "mab_audio_coder/encoder/internal/coder_factory.h"

#include <new>

#include "general/os/os_debug.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"
#include "mab_audio_coder/encoder/internal/aac_coder.h"
#include "mab_audio_coder/encoder/internal/aacplus_coder.h"
#include "mab_audio_coder/encoder/internal/amr_coder.h"
#include "mab_audio_coder/encoder/internal/mp3_coder.h"
#include "mab_audio_coder/encoder/internal/unavailable_coder.h"

namespace aenc {

namespace {

// The checks the factory makes before it creates the coder of id.
int CheckForCoder(uint32_t id, const CoderParams& params) {
  const uint32_t rate = params.samplingRate;
  const bool mono = params.channels == 1;
  switch (id) {
    case kCoderIdCelp:
      if (rate != 8000 && rate != 16000) return AE_ERR_SAMPLING_RATE;
      return mono ? AE_OK : AE_ERR_CHANNELS;
    case kCoderIdAmrNb:
    case kCoderIdAmrWb: {
      const bool wideband = id == kCoderIdAmrWb;
      if (!mono) return AE_ERR_CHANNELS;
      if (rate != (wideband ? 16000u : 8000u)) return AE_ERR_SAMPLING_RATE;
      return AmrRateListed(wideband, params.bitRate) ? AE_OK : AE_ERR_BIT_RATE;
    }
    case kCoderIdQcelp:
      if (!mono) return AE_ERR_CHANNELS;
      return rate == 8000 ? AE_OK : AE_ERR_SAMPLING_RATE;
    case kCoderIdMp3:
      // This is only a range: 44100 and 44000 both pass here, but Mp3Coder::CheckParams later
      // refuses 44000 because it accepts listed rates alone.
      return rate >= 16000 && rate <= 48000 ? AE_OK : AE_ERR_SAMPLING_RATE;
    case kCoderIdAac:
      return AE_OK;  // the AAC coders check for themselves
    default:
      OS_DebugError("AE", __FILE__, __LINE__, "AudioCoder : unknown audio coder");
      return AE_ERR_SETUP;
  }
}

AudioCoder* NewCoder(uint32_t id, const CoderParams& params) {
  switch (id) {
    case kCoderIdAac:
      // Option 6 is tested before option 5, so it decides when both are set.
      if (params.options[6] != 0) return new (std::nothrow) AacPlusCoder();
      if (params.options[5] != 0) return new (std::nothrow) SbrCoder();
      return new (std::nothrow) AacCoder();
    case kCoderIdCelp:
      return new (std::nothrow) CelpCoder();
    case kCoderIdAmrNb:
      return new (std::nothrow) AmrCoder(false);
    case kCoderIdAmrWb:
      return new (std::nothrow) AmrCoder(true);
    case kCoderIdQcelp:
      return new (std::nothrow) QcelpCoder();
    default:
      // CreateCoder has already turned away unknown ids through CheckForCoder, so on that path
      // only the MP3 id gets here.
      return new (std::nothrow) Mp3Coder();
  }
}

}  // namespace

bool CoderHasCore(uint32_t id, const CoderParams& params) {
  const std::unique_ptr<AudioCoder> coder(NewCoder(id, params));
  return coder != nullptr && coder->HasCore(params);
}

int CreateCoder(uint32_t id, CoderParams& params, std::unique_ptr<AudioCoder>& coder) {
  if (params.channels != 1 && params.channels != 2) {
    OS_DebugError("AE", __FILE__, __LINE__, "%d channels not supported !", params.channels);
    return AE_ERR_CHANNELS;
  }
  if (const int result = CheckForCoder(id, params); result != AE_OK) return result;
  // A failed check above leaves the previous coder in place. From here on it is destroyed before
  // its successor is built, so the two never exist together.
  coder.reset();
  coder.reset(NewCoder(id, params));
  if (coder == nullptr) return AE_ERR_CODEC;
  // Init's own code is folded into AE_ERR_SETUP: a bit rate refused by Mp3Coder, for instance,
  // reaches the caller as a set-up error.
  return coder->Init(params) == AE_OK ? AE_OK : AE_ERR_SETUP;
}

}  // namespace aenc
