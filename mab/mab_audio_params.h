// The audio encoder component's parameter choices: the coded sample rate from the bit rate
// and the checks a bit rate must pass for a codec, rate and channel mode.
#pragma once

#include <cstdint>

enum ENC_AudioCodec : int {
  ENC_AUDIO_AAC_LC = 0,
  ENC_AUDIO_HE_AAC = 1,
  ENC_AUDIO_MPEG2_AAC_LC = 2,
  ENC_AUDIO_CELP = 3,
};

// The codec's name in the session information; numbers outside get the name of 0.
const char* ENC_AudioCodecName(int codec);

// Channel modes: 1 mono left, 2 stereo, 3 dual mono, 4 mono right.
int ENC_AudioChannels(int channelMode);

// A non-zero requested rate stands; otherwise the rate the bit rate affords.
int ENC_ChooseAudioSampleRate(int requested, float kbps, int channelMode);

// 0 when the combination can be coded, else 19 (invalid audio parameters). warning receives
// the line to log for a bit rate outside the codec's range, else nullptr.
int ENC_CheckAudioParams(float kbps, int codec, int sampleRate, int channelMode,
                         const char*& warning);

// The bit rates (bit/s, both ends taken) that a codec takes at this sample rate and channel
// mode; whether the codec takes the sample rate at all is not asked.
struct ENC_AudioBitrateRange {
  int64_t min, max;
};
ENC_AudioBitrateRange ENC_AudioBitrates(int codec, int sampleRate, int channelMode);
