// Turns access units into the packets of an RTP hint sample: per payload format the
// immediate payload-header bytes a server sends before the payload, and references to
// the payload bytes inside the media sample (or inside the hint sample itself when it
// is self-contained). The headers are the live RTP stream's, so a server replaying the
// hint track sends what the live stream sends.
#pragma once

#include <cstdint>
#include <vector>

#include "general/auth/au_records.h"
#include "general/mp4/mp4_hint.h"

// One access unit of a hint sample and where its bytes live.
struct AU_HintUnit {
  const AU_AccessUnit* unit;
  uint32_t sampleNumber;  // the media sample, or the hint sample when self-contained
};

// When the packets leave: the send time of the first unit (stream ticks) and the rate
// the packets of one unit follow each other at; rate 0 sends them all at the unit's time.
struct AU_HintPacing {
  int64_t sendTime;
  uint32_t rate;
};

class AU_HintPacketizer {
 public:
  // code is a payload-format code of au_rtp_payload.h.
  AU_HintPacketizer(int code, uint8_t payloadType, uint32_t maxPacketSize, uint32_t timeScale);

  // Bytes sent as immediate data before the stream's very first packet (MP4V-ES sends
  // its decoder specific info that way).
  void setLeadingBytes(const uint8_t* data, uint32_t size);
  // MPEG-4 Visual: packets end at resync points.
  void setCutAtResync(bool cut) { cutAtResync_ = cut; }
  // Adds a '3gau' record per unit with a running unit index.
  void setUnitInfo(bool on) { unitInfo_ = on; }

  // The packets of one hint sample: one unit, or a group of them for the grouping
  // formats (AMR, QCELP, CELP). H.264 units hold NAL units with 4-byte lengths.
  // 0, 1015 for a NAL unit that overruns its unit, 1000 for an unknown format.
  int packetize(const AU_HintUnit* units, uint32_t count, bool selfContained,
                const AU_HintPacing& pacing, std::vector<mp4::HintPacket>* packets);

  uint64_t streamPosition() const { return streamPosition_; }

 private:
  struct Span {
    uint32_t length;    // bytes of the unit the packet covers
    uint32_t nalStart;  // H.264: where the NAL unit's length field begins
    uint32_t nalEnd;
  };
  int packetizeUnit(const AU_HintUnit& unit, bool selfContained, const AU_HintPacing& pacing,
                    std::vector<mp4::HintPacket>* packets);
  int packetizeGroup(const AU_HintUnit* units, uint32_t count, bool selfContained,
                     std::vector<mp4::HintPacket>* packets);
  int nextSpan(const AU_AccessUnit& au, uint32_t offset, uint32_t headerBytes, Span* span) const;
  uint32_t plannedHeaderBytes(const AU_AccessUnit& au, uint32_t offset) const;
  int header(const AU_AccessUnit& au, uint32_t offset, const Span& span, mp4::Bytes* bytes,
             uint32_t* skipped) const;
  mp4::HintPacket newPacket();
  mp4::HintConstructor reference(const AU_HintUnit& unit, bool selfContained, uint32_t offset,
                                 uint32_t length) const;
  void addUnitInfo(mp4::HintPacket& packet, uint32_t length, const AU_AccessUnit& au,
                   int64_t firstDts);

  int code_;
  uint8_t payloadType_;
  uint32_t maxPacketSize_;
  uint32_t timeScale_;
  std::vector<uint8_t> leading_;
  bool cutAtResync_ = false;
  bool unitInfo_ = false;
  bool firstPacket_ = true;
  uint32_t packetCount_ = 0;
  uint32_t stateCounter_ = 0;
  uint64_t streamPosition_ = 0;
  uint64_t unitIndex_ = 0;
};

// Immediate constructors for bytes, at most 14 bytes each.
void AU_AddImmediate(mp4::HintPacket& packet, const uint8_t* data, uint32_t size);
