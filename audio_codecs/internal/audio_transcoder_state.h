// Inside of the transcoder handle, shared by its entry points and its run step.
#pragma once

#include <memory>

#include "audio_codecs/ac3/ac3_encoder.h"
#include "audio_codecs/audio_transcoder.h"
#include "audio_codecs/internal/byte_fifo.h"
#include "audio_codecs/internal/pcm_conversion.h"
#include "audio_codecs/internal/pcm_descriptor.h"
#include "audio_codecs/internal/timestamp_ring.h"
#include "audio_codecs/layer2/mpeg_audio_encoder.h"

namespace audio {

enum AudioKind : int32_t { kKindNone = 0, kKindPcm = 1, kKindAc3 = 4, kKindMpeg = 8 };

struct MpegEncoderDeleter {
  void operator()(MpegAudioEncoder* encoder) const;
};

struct Ac3EncoderDeleter {
  void operator()(Ac3Encoder* encoder) const { Ac3EncoderDestroy(&encoder); }
};

// Runs one step: input to the intermediate buffer, conversion, encoding. With
// flush set, the last partial frame is completed with silence and encoded too.
bool RunTranscoder(AudioTranscoder& t, bool flush);

}  // namespace audio

struct AudioTranscoder {
  bool started = false;
  uint8_t ownsOutput = 1;
  bool inputSet = false;
  audio::AudioKind inputKind = audio::kKindNone;
  AudioPcmFormat input{};
  audio::ByteFifo inputFifo;
  audio::AudioKind outputKind = audio::kKindNone;
  AudioMpegFormat mpeg{};
  AudioAc3Format ac3{};
  AudioPcmFormat pcm{};
  audio::ByteFifo outputFifo;
  std::unique_ptr<audio::MpegAudioEncoder, audio::MpegEncoderDeleter> mpegEncoder;
  std::unique_ptr<audio::Ac3Encoder, audio::Ac3EncoderDeleter> ac3Encoder;
  bool conversionNeeded = false;
  audio::ByteFifo intermediate;
  audio::PcmDescriptor inputDescriptor;
  audio::ByteFifo convertedStorage;
  audio::ByteFifo* converted = nullptr;  // the intermediate buffer when nothing converts
  audio::PcmDescriptor outputDescriptor;
  audio::ChannelMatrix matrix{};
  audio::TimestampRing ring;
  audio::SampleCountAccumulator accumulator;
  int64_t inputBytes = 0;
  int32_t maxFrameBytes = 0;  // room the encoder needs for one frame
  int32_t delaySamples = 0;   // encoder delay, added as silence at the first flush
  bool silenceAdded = false;
};
