// Audio transcoder: PCM in; MPEG audio Layer I/II, AC-3 or reshaped PCM out, each
// output byte carrying the time of the input that produced it. Times are 90 kHz ticks.
#pragma once

#include <cstdint>

struct AudioPcmFormat {
  int32_t sampleRate;
  int32_t bitsPerSample;
  int32_t channels;
};

struct AudioMpegFormat {
  int32_t sampleRate;
  int32_t bitRate;  // bits per second
  int32_t layer;    // 1, else Layer II
  int32_t mode;     // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  uint8_t crcProtection;
  uint8_t copyright;
  uint8_t original;
};

struct AudioAc3Format {
  int32_t sampleRate;
  int32_t bitRate;
  int32_t acmod;
  uint8_t lfe;
  uint8_t copyright;
  uint8_t original;
  int32_t serviceMode;
  uint8_t dcFilter;
  uint8_t lfeFilter;
  int32_t languageCode;      // -1: none
  int32_t languageCode2;     // -1: none
  int32_t centreMixLevel;    // -1: none
  int32_t surroundMixLevel;  // -1: none
  int32_t surroundMode;      // -1: none
};

struct AudioTranscoder;

inline constexpr int64_t kAudioNoTime = -1;

// The bit rates MPEG audio Layer `layer` (1 or 2) codes at sampleRate, in kbit/s, rising (the
// frame header's bitrate_index is the position plus one); stores their count. Null, with a count
// of 0, for a layer or sample rate the encoder does not code.
const int32_t* AUDIO_GetMpegBitRates(int32_t layer, int32_t sampleRate, int32_t* count);

AudioTranscoder* AUDIO_Init(uint8_t ownsOutput);
bool AUDIO_SetInputFormat(AudioTranscoder* t, const AudioPcmFormat* format, int32_t bufferSize);
bool AUDIO_SetOutputFormatMpeg(AudioTranscoder* t, const AudioMpegFormat* format,
                               int32_t bufferSize);
bool AUDIO_SetOutputFormat(AudioTranscoder* t, const AudioAc3Format* format, int32_t bufferSize);
bool AUDIO_SetOutputFormatPcm(AudioTranscoder* t, const AudioPcmFormat* format, int32_t bufferSize);
// matrix: 8 x 8 gains, row = output channel, column = input channel; null for the default.
bool AUDIO_CloseInit(AudioTranscoder* t, const float* matrix);
// Refuses (false) data that does not fit the input buffer; nothing of it is kept.
bool AUDIO_PutData(AudioTranscoder* t, const void* data, int32_t size, int64_t time);
// Hands out all waiting output; it stays valid until the next call on t.
bool AUDIO_GetData(AudioTranscoder* t, const uint8_t** data, int32_t* length, int64_t* time);
// Encodes everything still buffered, the last frame filled up with silence.
bool AUDIO_Flush(AudioTranscoder* t);
void AUDIO_Close(AudioTranscoder* t);
