/*
 * Puts one audio coder behind an opaque handle. AE_configure translates the caller's parameters,
 * has the factory build the coder and keeps the values that come back; AE_encode and AE_flush then
 * hand buffers to that coder and stamp each result from a sample clock held in the handle. Coding
 * is refused until a configuration has succeeded, while the header call needs only a coder.
 */
#include "mab_audio_coder/encoder/audio_encoder_api.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "mab_audio_coder/encoder/internal/audio_coder.h"
#include "mab_audio_coder/encoder/internal/coder_factory.h"

struct AE_Encoder {
  std::unique_ptr<aenc::AudioCoder> coder;
  uint16_t frameLength = 0;
  uint8_t channels = 0;
  uint32_t bitRate = 0;
  double samplingRate = 0;
  bool configured = false;
  uint64_t sampleClock = 0;  // in time-scale units
  uint32_t timeScale = 1000;
};

namespace {

using aenc::CoderKind;

// Pairs the id the factory selects a coder by with the kind handed on in the coder's parameters.
struct CodecEntry {
  uint32_t coderId;
  CoderKind kind;
};

// By AE_Params codec type.
constexpr CodecEntry kCodecs[] = {
    {aenc::kCoderIdAac, CoderKind::kAac},     {aenc::kCoderIdCelp, CoderKind::kCelp},
    {aenc::kCoderIdAmrNb, CoderKind::kAmrNb}, {aenc::kCoderIdAmrWb, CoderKind::kAmrWb},
    {aenc::kCoderIdQcelp, CoderKind::kQcelp}, {aenc::kCoderIdMp3, CoderKind::kMp3},
};

aenc::CoderParams CoderParamsOf(const AE_Params& params, CoderKind kind) {
  aenc::CoderParams coder;
  coder.samplingRate = params.samplingRate;
  coder.channels = params.channels;
  coder.bitRate = params.bitRate;
  coder.kind = kind;
  for (int i = 0; i < 8; ++i) coder.options[i] = params.options[i];
  coder.sbrSignalling = params.sbrSignalling;
  coder.peakRatio = params.peakRatio;
  coder.bandwidth = params.bandwidth;
  coder.reservoirControl = params.reservoirControl;
  static_assert(sizeof(coder.mp3Value) == 4);
  // Option bytes 4 to 7 have two readings, single flags for AAC and one 4-byte value for MP3, so
  // they are passed on in both forms. Copying the bytes keeps the bit pattern and needs no
  // alignment of the options.
  std::memcpy(&coder.mp3Value, params.options + 4, 4);
  return coder;
}

}  // namespace

int AE_create(AE_Handle* handle) {
  if (handle == nullptr) return AE_ERR_HANDLE;
  *handle = new (std::nothrow) AE_Encoder();
  return *handle == nullptr ? AE_ERR_HANDLE : AE_OK;
}

int AE_configure(AE_Handle handle, AE_Params* params) {
  if (handle == nullptr || params == nullptr) return AE_ERR_HANDLE;
  if (params->bitsPerSample != 16) return AE_ERR_CHANNELS;
  // codecType indexes kCodecs directly, so this check must come before the lookup.
  if (params->codecType >= std::size(kCodecs)) return AE_ERR_CODEC;
  const CodecEntry codec = kCodecs[params->codecType];
  aenc::CoderParams coderParams = CoderParamsOf(*params, codec.kind);
  // Cleared before the set-up starts, so that after a failed reconfiguration AE_encode refuses to
  // run instead of using stale values.
  handle->configured = false;
  if (aenc::CreateCoder(codec.coderId, coderParams, handle->coder) != AE_OK) return AE_ERR_SETUP;
  // Read from coderParams, not params: the coder's Init writes the frame length there.
  handle->frameLength = coderParams.frameLength;
  handle->channels = coderParams.channels;
  handle->bitRate = coderParams.bitRate;
  handle->samplingRate = coderParams.samplingRate;
  // With the sampling rate as time scale, a unit advances the clock by exactly its frame length,
  // 1024 ticks for 1024 samples.
  handle->timeScale = coderParams.samplingRate;
  handle->coder->SetTimeScale(handle->timeScale);
  handle->configured = true;
  params->frameLength = handle->frameLength;
  return AE_OK;
}

// Needs no handle and does not look at the sample width, so a 1 does not promise that AE_configure
// accepts the same parameters.
int AE_isAvailable(const AE_Params* params) {
  if (params == nullptr || params->codecType >= std::size(kCodecs)) return 0;
  const CodecEntry codec = kCodecs[params->codecType];
  return aenc::CoderHasCore(codec.coderId, CoderParamsOf(*params, codec.kind)) ? 1 : 0;
}

namespace {

// Stamps a unit of size bytes with the sample clock, which a unit given or lost (the coder
// failed) advances: after a lost unit the next keeps its own time.
void Stamp(AE_Encoder& encoder, uint32_t size, int result, AU_AccessUnit* accessUnit) {
  accessUnit->cts = static_cast<int64_t>(encoder.sampleClock);
  accessUnit->dts = accessUnit->cts;
  accessUnit->flags = AU_FLAG_RANDOM_ACCESS;
  accessUnit->size = result == AE_OK ? size : 0;
  // Success without bytes means that the coder is still filling up or has run dry. The clock
  // waits, so the first unit with data is stamped 0 however many calls came before it.
  if (result == AE_OK && size == 0) return;
  encoder.sampleClock += static_cast<uint64_t>(
      encoder.timeScale * static_cast<double>(encoder.frameLength) / encoder.samplingRate);
}

}  // namespace

int AE_encode(AE_Handle handle, const float* samples, AU_AccessUnit* accessUnit) {
  if (handle == nullptr || !handle->configured) return AE_ERR_NOT_CONFIGURED;
  // The record's data is the caller's output buffer here.
  uint32_t size = 0;
  // The configured bit rate goes along with each frame; a coder may ignore it, as the AMR and
  // aacPlus coders do.
  const int result = handle->coder->Encode(samples, accessUnit->data, &size, handle->bitRate);
  Stamp(*handle, size, result, accessUnit);
  return result;
}

int AE_flush(AE_Handle handle, AU_AccessUnit* accessUnit) {
  if (handle == nullptr || !handle->configured) return AE_ERR_NOT_CONFIGURED;
  uint32_t size = 0;
  const int result = handle->coder->Flush(accessUnit->data, &size);
  Stamp(*handle, size, result, accessUnit);
  return result;
}

int AE_createMMFHeader(AE_Handle handle, AU_DecoderConfig* header) {
  if (handle == nullptr || handle->coder == nullptr || header == nullptr) return AE_ERR_SETUP;
  // Whatever the coder's own error was, the caller sees AE_ERR_SETUP.
  return handle->coder->GetHeader(header) == AE_OK ? AE_OK : AE_ERR_SETUP;
}

int AE_deleteMMFHeader(AE_Handle handle, AU_DecoderConfig* header) {
  if (handle == nullptr) return AE_ERR_HANDLE;
  if (header == nullptr) return AE_ERR_SETUP;
  // Freeing is a static function of the header alone, so this works on a handle without a coder
  // too.
  aenc::AudioCoder::FreeHeader(header);
  return AE_OK;
}

int AE_destroy(AE_Handle* handle) {
  if (handle == nullptr || *handle == nullptr) return AE_ERR_HANDLE;
  // Takes the coder with it; the handle is then cleared, so a second call returns AE_ERR_HANDLE
  // instead of deleting twice.
  delete *handle;
  *handle = nullptr;
  return AE_OK;
}

// All three pointers must be non-null.
int AE_getVersion(int* major, int* minor, int* patch) {
  *major = 3;
  *minor = 0;
  *patch = 2;
  return AE_OK;
}
