// The boxes of an RTP hint track (hint type 'rtp '): the sample entry, hint samples with
// their packet tables and data constructors, the 'hinf' statistics and the 'sdp ' text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "general/mp4/mp4_bytes.h"
#include "general/mp4/mp4_movie.h"

namespace mp4 {

// The 'rtp ' hint sample entry with its 'tims' box.
SampleEntry RtpHintEntry(uint32_t maxPacketSize, uint32_t timeScale);

// One data constructor of a packet: immediate bytes (at most 14) or a reference to
// bytes of a media sample (track index 0) or of the hint sample itself (index 0xFF).
struct HintConstructor {
  bool immediate = false;
  Bytes data;                 // immediate
  uint8_t trackIndex = 0;     // sample
  uint16_t length = 0;        // sample
  uint32_t sampleNumber = 0;  // sample, 1-based
  uint32_t offset = 0;        // sample
  uint32_t Count() const { return immediate ? uint32_t(data.size()) : length; }
};

// One '3gau' record: the unit's length, its running index and its decoding-time offset
// from the packet's first unit.
struct HintUnitInfo {
  uint32_t length = 0;
  uint64_t index = 0;
  uint32_t dtsOffset = 0;
};

struct HintPacket {
  int32_t relativeTime = 0;
  uint8_t header = 0;  // marker bit 0x80 and payload type
  uint16_t sequenceSeed = 0;
  bool bFrame = false;
  int32_t ctsOffset = 0;  // an 'rtpo' box when not 0
  std::vector<HintUnitInfo> units;
  std::vector<HintConstructor> constructors;
  uint32_t HeaderBytes() const;   // immediate bytes
  uint32_t PayloadBytes() const;  // all constructor bytes
};

// Bytes of the packet table; self-contained constructors count their offsets from the
// sample's start, so the writer adds this to them.
size_t HintPacketTableSize(const std::vector<HintPacket>& packets);
// A hint sample: the packet table, then the additional data (the copied payload of a
// self-contained sample).
Bytes HintSample(const std::vector<HintPacket>& packets, const Bytes& additional);

// Running statistics of a hint track ('hinf').
struct HintStatistics {
  uint64_t totalBytes = 0;           // trpy: RTP headers included
  uint64_t packets = 0;              // nump
  uint64_t payloadBytes = 0;         // tpyl
  uint64_t mediaBytes = 0;           // dmed
  uint64_t immediateBytes = 0;       // dimm
  int32_t minTime = 0, maxTime = 0;  // tmin, tmax in ms
  uint32_t largestPacket = 0;        // pmax
  uint32_t largestDelta = 0;         // dmax in ms
  uint32_t payloadType = 0;
  std::string_view rtpmap;  // payt's encoding text

  // Counts one packet sent at relativeMs.
  void Add(const HintPacket& packet, int32_t relativeMs);
};
// The payload of the 'hinf' user-data box (its child boxes).
Bytes HintInformation(const HintStatistics& stats);
// The payload of the 'hnti' user-data box of a track: an 'sdp ' box of the text.
Bytes TrackSdp(std::string_view sdp);
// The payload of the movie's 'hnti' box: an 'rtp ' box of the text with description
// format 'sdp '.
Bytes MovieSdp(std::string_view sdp);

}  // namespace mp4
