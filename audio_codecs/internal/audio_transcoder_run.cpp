// One run step of the transcoder: input copy, conversion, encoding by output kind.
#include <algorithm>
#include <cstring>

#include "audio_codecs/internal/audio_transcoder_state.h"

namespace audio {
namespace {

// Moves whole sample frames; 8-bit PCM is unsigned on the outside and signed inside.
void CopyFrames(ByteFifo& from, ByteFifo& to, int32_t frameBytes, int32_t container,
                uint8_t eightBitOffset) {
  int32_t room = to.GetFreeSpace();
  uint8_t* target = to.GetWritePointer(room);
  const int32_t n = std::min(from.GetFill(), room) / frameBytes * frameBytes;
  if (n <= 0) return;
  std::memcpy(target, from.GetReadPointer(), static_cast<size_t>(n));
  if (container == 8)
    for (int32_t i = 0; i < n; ++i) target[i] = static_cast<uint8_t>(target[i] - eightBitOffset);
  to.Commit(n);
  from.Consume(n);
}

// Completes the last partial frame, plus the encoder's delay, with silence.
void AppendSilence(AudioTranscoder& t) {
  ByteFifo& c = *t.converted;
  const PcmDescriptor& out = t.outputDescriptor;
  const int32_t unit = out.unitBytes;
  const int32_t pending = c.GetFill() % unit;
  const int32_t delay = t.silenceAdded || t.inputBytes == 0 ? 0 : t.delaySamples;
  if (pending == 0 && delay == 0) return;
  const int32_t wanted = pending + delay * out.FrameBytes();
  const int32_t padded = (wanted + unit - 1) / unit * unit - pending;
  const int32_t bytes = std::min(padded, c.GetFreeSpace() / unit * unit);
  int32_t room = bytes;
  uint8_t* target = c.GetWritePointer(room);
  if (room < bytes) return;
  std::memset(target, 0, static_cast<size_t>(bytes));
  c.Commit(bytes);
  t.silenceAdded = true;
}

// Encodes one frame per whole unit of converted PCM while the output has room for it;
// encode returns the frame's length, or -1 to end the step.
template <typename Encode>
void EncodeUnits(AudioTranscoder& t, Encode encode) {
  ByteFifo& c = *t.converted;
  const int32_t unit = t.outputDescriptor.unitBytes;
  while (c.GetFill() >= unit) {
    int32_t room = t.maxFrameBytes;
    uint8_t* target = t.outputFifo.GetWritePointer(room);
    if (room < t.maxFrameBytes) return;
    const int bytes = encode(c.GetReadPointer(), target);
    if (bytes < 0) return;
    c.Consume(unit);
    t.outputFifo.Commit(bytes);
  }
}

int EncodeMpeg(AudioTranscoder& t, const uint8_t* in, uint8_t* out) {
  return t.mpegEncoder->EncodeFrame(reinterpret_cast<const int16_t*>(in), out);
}

int EncodeAc3(AudioTranscoder& t, const uint8_t* in, uint8_t* out) {
  int bytes = 0;
  return Ac3EncoderEncodeFrame(t.ac3Encoder.get(), reinterpret_cast<const int32_t*>(in), out,
                               &bytes)
             ? bytes
             : -1;
}

}  // namespace

bool RunTranscoder(AudioTranscoder& t, bool flush) {
  const PcmDescriptor& in = t.inputDescriptor;
  CopyFrames(t.inputFifo, t.intermediate, in.FrameBytes(), in.container, 0x80);
  if (t.conversionNeeded &&
      !ConvertPcm(t.intermediate, in, *t.converted, t.outputDescriptor, t.matrix, t.accumulator))
    return false;
  switch (t.outputKind) {
    case kKindPcm:
      CopyFrames(*t.converted, t.outputFifo, t.outputDescriptor.FrameBytes(),
                 t.outputDescriptor.container, 0x80);
      return true;
    case kKindMpeg:
      if (flush) AppendSilence(t);
      EncodeUnits(t, [&t](const uint8_t* in, uint8_t* out) { return EncodeMpeg(t, in, out); });
      return true;
    case kKindAc3:
      if (flush) AppendSilence(t);
      EncodeUnits(t, [&t](const uint8_t* in, uint8_t* out) { return EncodeAc3(t, in, out); });
      return true;
    default:
      return false;
  }
}

}  // namespace audio
