// Layout of VCD data sectors: a 12-byte pack header, one MPEG-1 packet and,
// where the payload falls short, stuffing or a padding packet. Video sectors
// are 2324 bytes, audio sectors 2304.
#pragma once

#include <cstdint>

#include "audio_codecs/mux/packet_info.h"

namespace mux {

struct VcdSector {
  int32_t payload = 0;
  int32_t header = 9;  // packet header without stuffing: 9, 13 or 18
  int32_t timeFlags = kNoTimes;
  int32_t stuffing = 0;   // FF bytes in the packet header
  int32_t padding = 0;    // a padding packet behind the packet, 0 for none
  bool zeroByte = false;  // an odd last video payload is made even with one 00 byte
  bool last = false;      // the stream's last packet
};

constexpr int32_t kVcdSector = 2324;
constexpr int32_t kVcdAudioSector = 2304;

// A video sector while the input runs.
VcdSector VcdVideoSector(const MuxPacketInfo& info);
// A video sector once the input has ended (the decoder buffer no longer bounds
// it), after the sectors that lead up to the unit that may be shown last.
VcdSector VcdLastVideoSectors(const MuxPacketInfo& info);
// An audio sector, while the input runs or once it has ended.
VcdSector VcdAudioSector(const MuxPacketInfo& info, bool inputEnded);

}  // namespace mux
