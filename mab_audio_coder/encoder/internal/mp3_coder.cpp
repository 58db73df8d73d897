/*
 * Checks MP3 parameters, translates them into core settings and turns samples into access units of
 * whole frames. Init runs CheckParams, which fills the settings and the frames per unit, and then
 * opens the core with them. Each Encode converts 1152 samples per channel to 16 bits, appends
 * whatever the core gives to the queue and takes out at most one unit, so input and output need
 * not keep step. Flush empties the core once and then serves the queue, one unit per call, until
 * the size is 0.
 */
#include "mab_audio_coder/encoder/internal/mp3_coder.h"

#include <cmath>

#include "general/os/os_debug.h"
#include "mab_audio_coder/encoder/audio_encoder_api.h"

namespace aenc {

namespace {

struct Mp3Rate {
  uint32_t samplingRate;
  uint32_t minKbpsMono;
  uint32_t minKbpsStereo;
  uint32_t maxKbps;
  float lowestLowpass;
};

// The MPEG-1 rates must stay ahead of the MPEG-2 ones: kFirstMpeg2Index splits the table by
// position, which decides both the frames per unit and the list of bit rates.
constexpr Mp3Rate kRates[] = {{44100, 48, 96, 320, 8000}, {48000, 48, 96, 320, 8000},
                              {32000, 48, 96, 320, 8000}, {22050, 16, 24, 160, 4000},
                              {24000, 16, 24, 160, 4000}, {16000, 8, 16, 160, 4000}};
constexpr int kFirstMpeg2Index = 3;
constexpr uint32_t kMpeg1Kbps[] = {48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint32_t kMpeg2Kbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr int kDefaultLowpass = 24000;
constexpr float kDefaultQuality = 75;
constexpr float kMaxQuality = 150;

// The coder's quality (0 to 150, higher is better) on LAME's VBR scale (0 best, 9.999 worst).
float LameQuality(float quality) {
  // Quality 150 gives 0 and 75 gives 5, while 0 would give 10 and is held to 9.999.
  const float q = (kMaxQuality - quality) / 15.f;
  return q < 0.f ? 0.f : q > 9.999f ? 9.999f : q;
}

}  // namespace

int Mp3Coder::CheckParams(const CoderParams& params) {
  // The parameters are kept even when a check below fails, and later methods read this copy.
  params_ = params;
  if (params_.channels != 1 && params_.channels != 2) {
    OS_DebugError("AE", __FILE__, __LINE__, "MP3 - number of channel not supported (%d)",
                  params_.channels);
    return AE_ERR_CHANNELS;
  }
  if (params_.localDecoding != 0) {
    OS_DebugError("AE", __FILE__, __LINE__, "MP3 - local decoding not implemented");
    return AE_ERR_SETUP;
  }
  int rateIndex = -1;
  for (int i = 0; i < static_cast<int>(std::size(kRates)); ++i) {
    if (kRates[i].samplingRate == params_.samplingRate) rateIndex = i;
  }
  if (rateIndex < 0) {
    OS_DebugError("AE", __FILE__, __LINE__, "MP3 - sampling frequency not supported (%u)",
                  params_.samplingRate);
    return AE_ERR_SAMPLING_RATE;
  }
  settings_ = Mp3Settings{params_.samplingRate,   params_.channels, params_.options[0] != 0,
                          params_.bitRate / 1000, kDefaultLowpass,  0.f};
  // One unit covers 1152 samples per channel, which takes two such frames but only one MPEG-1
  // frame of 1152.
  framesPerUnit_ = rateIndex >= kFirstMpeg2Index ? 2 : 1;  // MPEG-2 frames hold 576 samples
  if (settings_.constantRate) return CheckConstantRate(rateIndex);
  float quality = params_.mp3Value;
  // NaN needs its own test because it fails every comparison; it and negative values select 75,
  // which is 5 on LAME's scale.
  if (std::isnan(quality) || quality < 0) quality = kDefaultQuality;
  settings_.vbrQuality = LameQuality(quality > kMaxQuality ? kMaxQuality : quality);
  return AE_OK;
}

int Mp3Coder::CheckConstantRate(int rateIndex) {
  const Mp3Rate& rate = kRates[rateIndex];
  const uint32_t bitRate = params_.bitRate;
  // Settings carry whole kbps, so a rate such as 128500 is refused instead of being cut to 128.
  if (bitRate % 1000 != 0) {
    OS_DebugError("AE", __FILE__, __LINE__, "MP3 - bad bitrate (%u) %% 1000 != 0", bitRate);
    return AE_ERR_BIT_RATE;
  }
  const uint32_t kbps = bitRate / 1000;
  const uint32_t minKbps = params_.channels == 1 ? rate.minKbpsMono : rate.minKbpsStereo;
  // The floor depends on the channels: at 44100 Hz, 64 kbps is accepted for mono but refused for
  // stereo, which starts at 96.
  if (kbps < minKbps || kbps > rate.maxKbps) {
    OS_DebugError("AE", __FILE__, __LINE__, "MP3 - bad bitrate (%u) - to low or too hi != 0",
                  bitRate);
    return AE_ERR_BIT_RATE;
  }
  // Being within the range is not enough: 100 kbps lies between the limits at 44100 Hz but is not
  // a listed rate.
  const bool listed =
      rateIndex >= kFirstMpeg2Index ? IsListed(kMpeg2Kbps, kbps) : IsListed(kMpeg1Kbps, kbps);
  if (!listed) {
    OS_DebugError("AE", __FILE__, __LINE__, "MP3 - bitrate not supported (%u)", bitRate);
    return AE_ERR_BIT_RATE;
  }
  const float lowpass = params_.mp3Value;
  // Here mp3Value is a cutoff in Hz, held between the table's lowest value and half the sampling
  // rate. At 44100 Hz, 5000 is raised to 8000 and 30000 is lowered to 22050; NaN or a negative
  // value keeps the default.
  if (!std::isnan(lowpass) && lowpass >= 0) {
    const float half = static_cast<float>(params_.samplingRate) / 2;
    const float raised = lowpass < rate.lowestLowpass ? rate.lowestLowpass : lowpass;
    settings_.lowpassHz = static_cast<int>(raised > half ? half : raised);
  }
  return AE_OK;
}

int Mp3Coder::Init(CoderParams& params) {
  if (const int result = CheckParams(params); result != AE_OK) return result;
  if (!core_.Open(settings_)) {
    OS_DebugError("AE", __FILE__, __LINE__, "MP3 error during mp3Enc initialization");
    return AE_ERR_SETUP;
  }
  // Encode takes its sample count from this size, so Init has to come first: stereo gives 2304
  // values.
  pcm_.assign(static_cast<size_t>(kFrameLength) * params_.channels, 0);
  params.frameLength = params_.frameLength = kFrameLength;
  return AE_OK;
}

int Mp3Coder::Encode(const float* samples, uint8_t* output, uint32_t* outputSize, uint32_t) {
  TruncateToPcm16(samples, pcm_.size(), pcm_.data());
  if (!core_.Encode(pcm_.data(), kFrameLength)) {
    OS_DebugError("AE", __FILE__, __LINE__, "MP3 - the Layer III core failed");
    return AE_ERR_ENCODE;
  }
  queue_.Append(core_.output().data(), core_.output().size());
  // An outputSize of 0 with AE_OK means that a full unit is not queued yet, not that coding
  // failed.
  return PopUnit(framesPerUnit_, output, outputSize);
}

int Mp3Coder::Flush(uint8_t* output, uint32_t* outputSize) {
  // The core is flushed on the first call only; repeated calls just hand out what is left in the
  // queue.
  if (!flushed_) {
    flushed_ = true;
    if (!core_.Flush()) {
      OS_DebugError("AE", __FILE__, __LINE__, "MP3 - the Layer III core failed");
      return AE_ERR_ENCODE;
    }
    queue_.Append(core_.output().data(), core_.output().size());
  }
  // With two frames per unit, an odd frame at the end yields nothing here, so the step below asks
  // for a single frame.
  const int result = PopUnit(framesPerUnit_, output, outputSize);
  // The last unit may be short of frames.
  if (result == AE_OK && *outputSize == 0 && queue_.queuedBytes() > 0)
    return PopUnit(1, output, outputSize);
  return result;
}

int Mp3Coder::PopUnit(size_t frames, uint8_t* output, uint32_t* outputSize) {
  size_t size = 0;
  // Pop returns false only when the unit exceeds the output limit; a unit that is still incomplete
  // counts as success with size 0.
  if (!queue_.Pop(frames, output, AE_MAX_ACCESS_UNIT_BYTES, &size)) return AE_ERR_ENCODE;
  *outputSize = static_cast<uint32_t>(size);
  return AE_OK;
}

// MP3 frames carry their own headers, so nothing is written and FillHeader leaves the information
// pointer null.
int Mp3Coder::WriteDsi(AE_BitWriter&) { return AE_OK; }

int Mp3Coder::GetHeader(AU_DecoderConfig* header) {
  // The buffer size equals one unit's input as 16-bit PCM: 1152 x 2 channels x 2 bytes is 4608 for
  // stereo.
  return FillHeader(header, 105, kFrameLength * params_.channels * 2u, params_.bitRate, 0);
}

}  // namespace aenc
