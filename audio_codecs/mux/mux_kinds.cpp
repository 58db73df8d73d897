/*
 * Decides which multiplexers can be created, which input streams they accept and which header
 * format they write. CreateMultiplexer turns a kind and the stream counts into an object, or null
 * when the combination is not supported. The checks return 0 for an acceptable stream and
 * otherwise the code of the first test that fails, so their order decides which error is reported.
 */
#include "audio_codecs/mux/mux_kinds.h"

#include <initializer_list>

#include "audio_codecs/mux/dvd_multiplexer.h"
#include "audio_codecs/mux/mpeg1_pack_writer.h"
#include "audio_codecs/mux/mpeg2_pack_writer.h"
#include "audio_codecs/mux/mux_codes.h"
#include "audio_codecs/mux/svcd_multiplexer.h"
#include "audio_codecs/mux/vcd_multiplexer.h"
#include "audio_codecs/stream_multiplexer_api.h"

namespace mux {

namespace {

bool OneOf(int64_t value, std::initializer_list<int64_t> allowed) {
  for (int64_t a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// At least one of the two low bits must be set: 4 is refused, while 5 passes.
bool FormAccepted(int32_t form) { return (form & 3) != 0; }

}  // namespace

uint32_t SystemMultiplexer::CheckVideo(const MuxVideoStreamInfo& info) const {
  if (!FormAccepted(info.inputForm)) return kVideoFormRefused;
  if (info.videoKind != 1) return kVideoKindNotAllowed;
  return 0;
}

uint32_t SystemMultiplexer::CheckAudio(const MuxAudioStreamInfo& info) const {
  if (!FormAccepted(info.inputForm)) return kAudioFormRefused;
  if (!OneOf(info.audioKind, {16, 32})) return kAudioKindNotAllowed;
  if (!OneOf(info.sampleRate, {32000, 44100, 48000})) return kAudioSampleRateNotAllowed;
  if (!OneOf(info.channels, {1, 2})) return kAudioChannelsNotAllowed;
  return 0;
}

std::unique_ptr<PackWriter> SystemMultiplexer::CreateWriter() const {
  return std::make_unique<Mpeg1PackWriter>();
}

uint32_t ProgramMultiplexer::CheckVideo(const MuxVideoStreamInfo& info) const {
  if (!FormAccepted(info.inputForm)) return kVideoFormRefused;
  // These are the kinds for which VideoDecoderBuffer has a size; it returns 0 for others.
  if (!OneOf(info.videoKind, {1, 2, 4})) return kVideoKindNotAllowed;
  return 0;
}

uint32_t ProgramMultiplexer::CheckAudio(const MuxAudioStreamInfo& info) const {
  if (!FormAccepted(info.inputForm)) return kAudioFormRefused;
  if (!OneOf(info.audioKind, {16, 32, 256, 512})) return kAudioKindNotAllowed;
  if (!OneOf(info.sampleRate, {16000, 22050, 24000, 32000, 44100, 48000})) {
    return kAudioSampleRateNotAllowed;
  }
  return 0;
}

std::unique_ptr<PackWriter> ProgramMultiplexer::CreateWriter() const {
  // Passing true puts the ES_rate field into each PES header, which adds three bytes; the DVD
  // writer passes false.
  return std::make_unique<Mpeg2PackWriter>(true);
}

std::unique_ptr<StreamMultiplexer> CreateMultiplexer(int32_t videoCount, int32_t audioCount,
                                                     int32_t thirdCount, int32_t fourthCount,
                                                     int32_t kind) {
  if (videoCount < 0 || audioCount < 0 || videoCount > 1 || audioCount > 1) return nullptr;
  // At least one stream is needed, and a positive third or fourth count is refused because no
  // multiplexer here takes those streams.
  if (videoCount + audioCount == 0 || thirdCount > 0 || fourthCount > 0) return nullptr;
  switch (kind) {
    case kMuxKindSystem:
      return std::make_unique<SystemMultiplexer>(videoCount, audioCount);
    case kMuxKindProgram:
      return std::make_unique<ProgramMultiplexer>(videoCount, audioCount);
    case kMuxKindVcd:
      return std::make_unique<VcdMultiplexer>();  // always one video and one audio slot
    case kMuxKindSvcd:
      return std::make_unique<SvcdMultiplexer>(videoCount, audioCount);
    case kMuxKindDvd:
      return std::make_unique<DvdMultiplexer>(videoCount, audioCount);
    default:
      // An unknown kind gives null, as unsupported counts do, so the caller must test the result
      // before using it.
      return nullptr;
  }
}

}  // namespace mux
