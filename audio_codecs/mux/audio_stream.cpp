/*
 * Splits the buffered MPEG audio into frames, queuing a timed unit for each header found where the
 * last frame's length predicts it.
 */
#include "audio_codecs/mux/audio_stream.h"

#include "audio_codecs/mux/mux_codes.h"
#include "audio_codecs/mux/mux_time.h"

namespace mux {

AudioFraming FramingFor(int32_t audioKind, uint32_t bitRate, uint32_t sampleRate) {
  const bool layer1 = audioKind == 16 || audioKind == 256;
  if (sampleRate == 0) return {0, 0};
  if (layer1) return {static_cast<int32_t>(4 * (uint64_t{bitRate} * 12 / sampleRate)), 4};
  return {static_cast<int32_t>(uint64_t{bitRate} * 144 / sampleRate), 1};
}

AudioStream::AudioStream(audio::ByteFifo& input, const bool& inputEnded, int64_t origin,
                         uint32_t bitRate, AudioFraming framing)
    : MuxStream(0xC0, input, inputEnded, kAudioDecoderBuffer, origin),
      bitRate_(bitRate),
      framing_(framing) {}

void AudioStream::UpdateParsing() {
  const int64_t end = BufferedEnd();
  if (expected_ < ReadPosition()) expected_ = ReadPosition();
  // Waits until all four header bytes are buffered, since the padding bit is read from the third.
  while (expected_ + 3 < end) {
    const uint8_t* header = At(expected_);
    if (header[0] != 0xFF || (header[1] & 0xF0) != 0xF0 || framing_.frameLength <= 0) {
      ++expected_;  // not a frame header: look for the next sync byte by byte
      continue;
    }
    const int64_t pts = origin_ + BytesToTicks27(expected_, bitRate_);
    QueueUnit({expected_, expected_, pts, pts, false, 3});
    lastFrame_ = expected_;
    expected_ += framing_.frameLength + ((header[2] & 0x02) != 0 ? framing_.paddingStep : 0);
  }
}

}  // namespace mux
