// What the multiplexing component takes from its upstream formats and how it
// sets the stream multiplexer up from them: kind, stream records and mux rate.
#pragma once

#include <cstdint>

#include "audio_codecs/stream_multiplexer_api.h"
#include "framework/packet_interfaces.h"

namespace muxc {

struct UpstreamFormats {
  uint32_t videoBitRate = 0;
  bool mpeg2 = false;
  LONGLONG picturePeriod = 400000;  // 100-ns units
  bool audio = false;
  uint16_t audioFormatTag = 0;  // the audio encoder's algorithm
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t audioBitRate = 0;
};

// Take the fields of the video or audio format block; false when the packet
// carries no block of that size.
bool ReadVideoFormat(IStreamPacket* format, UpstreamFormats& formats);
bool ReadAudioFormat(IStreamPacket* format, UpstreamFormats& formats);

// The multiplex kind for the "MPEG Multiplexer" value; VCD falls back to a
// system stream unless the streams have the rates a VCD needs.
int32_t MuxKind(LONG streamFormat, const UpstreamFormats& formats);
MuxVideoStreamInfo VideoStreamRecord(const UpstreamFormats& formats);
// Only the MPEG audio layers have a kind the multiplexer knows; any other
// format gets none, so the multiplexer refuses the stream.
MuxAudioStreamInfo AudioStreamRecord(const UpstreamFormats& formats);
// The streams' rates and 1/40 more, rounded up to a multiple of 400 bit/s.
uint32_t MuxRate(const UpstreamFormats& formats);

}  // namespace muxc
