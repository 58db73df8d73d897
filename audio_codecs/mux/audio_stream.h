// MPEG audio Layer I/II inside the multiplexer: frames back to back from the
// first byte, each timed from its byte position at the stream's bit rate.
#pragma once

#include "audio_codecs/mux/mux_stream.h"

namespace mux {

struct AudioFraming {
  int32_t frameLength;  // bytes of a frame without padding
  int32_t paddingStep;  // bytes a set padding bit adds
};

// Framing of an audio kind (16 and 256 Layer I, 32 and 512 Layer II).
AudioFraming FramingFor(int32_t audioKind, uint32_t bitRate, uint32_t sampleRate);

class AudioStream : public MuxStream {
 public:
  AudioStream(audio::ByteFifo& input, const bool& inputEnded, int64_t origin, uint32_t bitRate,
              AudioFraming framing);

  void UpdateParsing() override;

 protected:
  int64_t ParsedEnd() const override { return lastFrame_; }

 private:
  const uint32_t bitRate_;
  const AudioFraming framing_;
  int64_t expected_ = 0;   // where the next frame header should be
  int64_t lastFrame_ = 0;  // start of the last frame found
};

}  // namespace mux
