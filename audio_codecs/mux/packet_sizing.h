// How much payload the next packet carries, whether it carries times, and the
// rest of the room left for stuffing or padding.
#pragma once

#include <cstdint>

#include "audio_codecs/mux/pack_writer.h"
#include "audio_codecs/mux/packet_info.h"

namespace mux {

struct PacketLayout {
  int32_t payload;
  int32_t header;     // header bytes without stuffing
  int32_t timeFlags;  // the times actually written
  int32_t rest;       // room - header - payload
};

// Video: bounded by the decoder buffer's free bytes; times only when the
// picture start code lies wholly inside the payload, else the packet stops
// one byte before it. A packet stops before the unit that may be shown last
// unless that unit comes first, so the stream's end carries its times.
PacketLayout SizeVideoPacket(const MuxPacketInfo& info, int32_t room, HeaderSizes sizes);
// Audio and any other stream: the full header and as much as fits.
PacketLayout SizeOtherPacket(const MuxPacketInfo& info, int32_t room, HeaderSizes sizes);

}  // namespace mux
