// The RTP payload formats of the engine's elementary streams: the choice of format from a
// stream's configuration, the bytes each format reserves for its payload header, the
// header builder and the packer that groups small audio frames. The hint tracks of the
// MP4 writer use the same codes and headers.
#pragma once

#include <cstdint>

#include "general/auth/au_records.h"

enum : int {
  AU_PAYLOAD_NONE = 0,
  AU_PAYLOAD_AAC = 1,      // mpeg4-generic AAC-hbr
  AU_PAYLOAD_MP4V = 2,     // MP4V-ES
  AU_PAYLOAD_MP4_ES = 3,   // X-MP4-ES
  AU_PAYLOAD_GENERIC = 4,  // mpeg4-generic for object-descriptor and scene streams
  AU_PAYLOAD_LATM = 5,     // MP4A-LATM
  AU_PAYLOAD_AMR = 6,      // AMR and AMR-WB, octet-aligned
  AU_PAYLOAD_QCELP = 7,
  AU_PAYLOAD_H263 = 8,  // H263-2000
  AU_PAYLOAD_ENCRYPTED_AAC = 9,
  AU_PAYLOAD_ENCRYPTED_VIDEO = 10,
  AU_PAYLOAD_CELP = 11,  // mpeg4-generic CELP-vbr
  AU_PAYLOAD_H264 = 12,
};

// The format code, or 1000 for a visual stream no format carries. Streaming profiles 1,
// 3, 4, 5 and 6 carry AAC as LATM.
int AU_RTPChoosePayloadFormat(const AU_DecoderConfig* config, uint32_t streamingProfile,
                              bool encrypted);
// audioObjectType of an AudioSpecificConfig, the SBR extension's underlying one when
// signalled; -1 when the bytes run out.
int AU_AudioObjectType(const uint8_t* info, uint32_t size);
// Bytes the format reserves in each packet for its payload header.
uint32_t AU_RTPHeaderBytes(int code, uint32_t maxPacketSize);

// One piece of an access unit on its way into a packet.
struct AU_RTPChunk {
  const uint8_t* data;
  uint32_t size;
  uint32_t unitSize;  // the whole access unit's bytes: every AAC fragment names them
  bool firstOfUnit;
  bool randomAccess;
  int64_t cts;
  int64_t dts;
  uint32_t unitCounter;     // access units counted so far
  uint64_t streamOffset;    // byte offset of the chunk in the stream
  bool fuStart;             // H.264: the chunk begins at its NAL unit's start code
  bool fuEnd;               // H.264: the chunk reaches its NAL unit's end
  uint32_t startCodeBytes;  // H.264: 3 or 4 when fuStart
  uint8_t nalHeader;        // H.264: the header byte of the chunk's NAL unit
};

struct AU_RTPPayload {
  uint32_t length;       // header plus payload
  uint32_t headerBytes;  // payload-header bytes
  bool sendMarker;       // the marker the packet goes with
};

// Writes the payload header and the chunk into out; 0, or 1000 when the format cannot
// carry this chunk. The marker the packet is sent with starts as `marker`.
int AU_RTPBuildPayload(int code, bool grouped, const AU_RTPChunk& chunk, bool marker, uint8_t* out,
                       AU_RTPPayload* payload);

// Collects frames of the grouped formats (AMR, QCELP, CELP) into one payload.
class AU_FramePacker {
 public:
  AU_FramePacker(uint32_t maxPacketSize, int code, uint32_t objectTypeIndication);
  ~AU_FramePacker();
  AU_FramePacker(const AU_FramePacker&) = delete;
  AU_FramePacker& operator=(const AU_FramePacker&) = delete;

  uint32_t capacity() const { return capacity_; }
  uint32_t count() const { return count_; }
  bool full() const { return count_ >= capacity_; }
  // Copies the unit; 1001 when memory runs out, 1000 when the packer is full.
  int add(const AU_AccessUnit* unit);
  // The group as one unit with the first frame's flags and times; 1004 for a format that
  // does not group. The unit's data stays valid until the next call.
  int build(AU_AccessUnit* group);
  void clear();

 private:
  int code_;
  uint32_t capacity_;
  uint32_t bufferSize_;
  uint8_t* buffer_;
  AU_AccessUnit* frames_;
  uint32_t count_ = 0;
};
