/*
 * Chooses coded audio sample rates and decides which bit rates fit a codec, rate and channel mode.
 * A table walk picks the rate when none is requested. ENC_CheckAudioParams and ENC_AudioBitrates
 * both take their limits from AacBitrates, except for HE-AAC with its fixed limits, so the range
 * offered and the range accepted stay in step. The functions keep no state between calls.
 */
#include "mab/mab_audio_params.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "general/util/result_codes.h"
#include "mab/mab_limits.h"

namespace {

struct RateStep {
  int64_t threshold;
  int mono;
  int stereo;
};

// Thresholds are in bit/s and must stay ascending, because the search walks down from the end and
// takes the first row that fits.
constexpr RateStep kRateSteps[] = {
    {12000, 8000, 8000},    {17000, 11025, 11025},  {24000, 16000, 11025}, {27000, 22050, 16000},
    {34000, 22050, 22050},  {40000, 24000, 22050},  {51000, 32000, 24000}, {59000, 32000, 32000},
    {67000, 48000, 32000},  {79000, 48000, 32000},  {87000, 48000, 48000}, {96000, 48000, 48000},
    {112000, 48000, 48000}, {144000, 48000, 48000},
};

bool TwoChannelMode(int channelMode) { return channelMode == 2 || channelMode == 3; }

// Rounds to the nearest whole bit/s, so float noise just below a limit doesn't fail the check.
int64_t BitRate(float kbps) { return int64_t(kbps * 1000.0f + 0.5f); }

constexpr int64_t kMaxHeAacBitrate = 128000;

// At 44100 Hz two channels give 44100 to 192000, and one channel gives 29370 to 160000. At low
// rates the factor 5 sets the top instead: 8000 Hz ends at 40000.
ENC_AudioBitrateRange AacBitrates(int sampleRate, int channelMode) {
  const bool two = TwoChannelMode(channelMode);
  return {std::max<int64_t>(two ? sampleRate : int64_t(sampleRate * 0.666),
                            mab_limits::kMinAudioBitrate),
          std::min<int64_t>(5 * int64_t(sampleRate), two ? 192000 : 160000)};
}

int CheckRange(int64_t bitRate, int sampleRate, int channelMode, const char*& warning) {
  // Allows at most three samples per bit over all channels: 48000 Hz stereo needs at least 32000
  // bit/s. A failure here leaves warning null.
  if (int64_t(ENC_AudioChannels(channelMode)) * sampleRate > 3 * bitRate) {
    return MAB_ERR_AUDIO_CONFIG;
  }
  const ENC_AudioBitrateRange range = AacBitrates(sampleRate, channelMode);
  if (bitRate < range.min) warning = "m_audioParams.m_averagebitrate > min";
  if (bitRate > range.max) warning = "m_audioParams.m_averagebitrate < max";
  return warning ? MAB_ERR_AUDIO_CONFIG : 0;
}

}  // namespace

const char* ENC_AudioCodecName(int codec) {
  static const char* const kNames[] = {"MPEG-4 AAC-LC", "MPEG-4 HE-AAC", "MPEG-2 AAC-LC",
                                       "MPEG-4 AAC-CELP"};
  return kNames[codec >= ENC_AUDIO_AAC_LC && codec <= ENC_AUDIO_CELP ? codec : 0];
}

int ENC_AudioChannels(int channelMode) { return TwoChannelMode(channelMode) ? 2 : 1; }

int ENC_ChooseAudioSampleRate(int requested, float kbps, int channelMode) {
  if (requested != 0) return requested;
  const int64_t bitRate = int64_t(kbps * 1000.0f);
  // 64 kbps stops at the 59000 row and gives 32000 Hz. Anything below 12000 bit/s still gets the
  // first row.
  size_t i = std::size(kRateSteps) - 1;
  while (i > 0 && kRateSteps[i].threshold > bitRate) --i;
  return TwoChannelMode(channelMode) ? kRateSteps[i].stereo : kRateSteps[i].mono;
}

int ENC_CheckAudioParams(float kbps, int codec, int sampleRate, int channelMode,
                         const char*& warning) {
  warning = nullptr;
  const int64_t bitRate = BitRate(kbps);
  if (bitRate < mab_limits::kMinAudioBitrate) return MAB_ERR_AUDIO_CONFIG;
  if (codec == ENC_AUDIO_HE_AAC) {
    // Compares the unrounded value, so slightly more than 128 kbps is refused even where BitRate
    // would round it down to the limit.
    if (kbps * 1000.0f > float(kMaxHeAacBitrate)) return MAB_ERR_AUDIO_CONFIG;
  } else if (CheckRange(bitRate, sampleRate, channelMode, warning) != 0) {
    return MAB_ERR_AUDIO_CONFIG;
  }
  if (channelMode < 1 || channelMode > 4) return MAB_ERR_AUDIO_CONFIG;
  // CELP has passed the AAC range check by now and is further limited to two sample rates. Codec
  // numbers outside the enum also get this far and are refused by the last line.
  if (codec == ENC_AUDIO_CELP)
    return sampleRate == 8000 || sampleRate == 16000 ? 0 : MAB_ERR_AUDIO_CONFIG;
  return codec >= ENC_AUDIO_AAC_LC && codec <= ENC_AUDIO_MPEG2_AAC_LC ? 0 : MAB_ERR_AUDIO_CONFIG;
}

ENC_AudioBitrateRange ENC_AudioBitrates(int codec, int sampleRate, int channelMode) {
  if (codec == ENC_AUDIO_HE_AAC) return {mab_limits::kMinAudioBitrate, kMaxHeAacBitrate};
  // The channel check of the other codecs never asks more than their minimum.
  return AacBitrates(sampleRate, channelMode);
}
