/*
 * Turns pieces of access units into RTP payloads. A format code, chosen from the stream's type and
 * object type, drives the rest: how many header bytes to reserve, which header goes before a
 * chunk, and how small audio frames are grouped. Single chunks get their header in
 * AU_RTPBuildPayload. A group built by AU_FramePacker already begins with its own header, so it is
 * passed on with grouped set and copied unchanged.
 */
#include "general/auth/rtp/au_rtp_payload.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "general/auth/au_output.h"
#include "general/auth/rtp/internal/rtp_bytes.h"
#include "general/os/os_error.h"
#include "general/util/bit_io.h"

namespace {

constexpr uint32_t kStreamObjectDescriptor = 1;
constexpr uint32_t kStreamScene = 3;
constexpr uint32_t kStreamVisual = 4;
constexpr uint32_t kStreamAudio = 5;
constexpr int kAudioObjectSbr = 5;
constexpr int kAudioObjectCelp = 8;

bool IsLatmProfile(uint32_t profile) {
  return profile == 1 || profile == 3 || profile == 4 || profile == 5 || profile == 6;
}

int ChooseVisual(uint32_t objectType) {
  switch (objectType) {
    case 0x20:
      return AU_PAYLOAD_MP4V;
    case 0x21:
      return AU_PAYLOAD_H264;
    case 0xC6:
      return AU_PAYLOAD_H263;
    // This error shares the return value with the format codes, whereas unknown audio gives
    // AU_PAYLOAD_NONE, so a caller has two failures to tell apart.
    default:
      return OS_ERR_INTERNAL;
  }
}

int ChooseAudio(const AU_DecoderConfig* config, uint32_t profile) {
  switch (config->objectTypeIndication) {
    case 0x40:
    case 0x67:
    case 0xCA:
      // Tested before the object type, so under these profiles CELP goes as LATM too.
      if (IsLatmProfile(profile)) {
        return AU_PAYLOAD_LATM;
      }
      // A missing or short configuration yields -1 here, which is not CELP and so falls to AAC.
      return AU_AudioObjectType(config->decoderSpecificInfo, config->decoderSpecificInfoSize) ==
                     kAudioObjectCelp
                 ? AU_PAYLOAD_CELP
                 : AU_PAYLOAD_AAC;
    case 0xC7:
    case 0xC8:
      return AU_PAYLOAD_AMR;
    case 0xE1:
      return AU_PAYLOAD_QCELP;
    default:
      return AU_PAYLOAD_NONE;
  }
}

// Index 15 is the escape of the MPEG-4 audio configuration: the frequency itself follows in 24
// bits.
void SkipFrequency(UT_BitReader& reader) {
  if (reader.readBits(4) == 15) {
    reader.skipBits(24);
  }
}

// RFC 3640 generic mode: DTS-flag, 23-bit DTS-delta, random access, 6-bit stream state.
uint8_t* PutGenericHeader(uint8_t* p, const AU_RTPChunk& chunk) {
  uint32_t state = chunk.unitCounter & 0x3F;
  uint32_t randomAccess = chunk.randomAccess ? 1 : 0;
  // The first 16 bits give the header's length in bits. With equal times one byte is enough: its
  // top bit, the DTS-flag, stays 0.
  if (chunk.dts == chunk.cts) {
    p = RTP_Put16(p, 8);
    *p++ = static_cast<uint8_t>(randomAccess << 6 | state);
    return p;
  }
  uint32_t delta = static_cast<uint32_t>(chunk.cts - chunk.dts) & 0x7FFFFF;
  // 1 + 23 + 1 + 6 bits make 31, aligned to the left, so the lowest bit is padding. A delta of
  // 3000 with random access and state 5 gives 0x800BB88A.
  p = RTP_Put16(p, 31);
  return RTP_Put32(p, 1u << 31 | delta << 8 | randomAccess << 7 | state << 1);
}

uint8_t* PutElementaryHeader(uint8_t* p, const AU_RTPChunk& chunk) {
  uint8_t flags =
      static_cast<uint8_t>((chunk.firstOfUnit ? 0x80 : 0) | (chunk.randomAccess ? 0x40 : 0));
  // The time goes only with a unit's first chunk, and only when it differs from the composition
  // time. Flag 0x20 then announces it, and its 28 bits fill the rest of the four bytes.
  if (!chunk.firstOfUnit || chunk.dts == chunk.cts) {
    *p++ = flags;
    return p;
  }
  return RTP_Put32(p, static_cast<uint32_t>(flags | 0x20) << 24 |
                          (static_cast<uint32_t>(chunk.dts) & 0x0FFFFFFF));
}

// Writes the header of one chunk; NULL when the format cannot carry it. `from` is the part
// of the chunk that follows the header.
uint8_t* PutHeader(int code, const AU_RTPChunk& chunk, uint8_t* p, const uint8_t** from) {
  *from = chunk.data;
  switch (code) {
    case AU_PAYLOAD_AAC:  // a fragment's AU-size is its whole unit's, so the receiver joins them
      // One 16-bit AU header: 13 bits of size above 3 zero index bits, so a 300-byte unit is
      // written as 2400.
      return RTP_Put16(RTP_Put16(p, 16), chunk.unitSize << 3);
    case AU_PAYLOAD_MP4V:
      return p;
    case AU_PAYLOAD_MP4_ES:
      return PutElementaryHeader(p, chunk);
    case AU_PAYLOAD_GENERIC:
      return PutGenericHeader(p, chunk);
    case AU_PAYLOAD_LATM: {
      uint32_t rest = chunk.size;
      // The length is a run of 255s ended by a smaller byte: 600 becomes 255, 255, 90, and exactly
      // 255 becomes 255, 0. The closing byte is therefore written even when it is zero.
      for (; rest >= 255; rest -= 255) *p++ = 0xFF;
      *p++ = static_cast<uint8_t>(rest);
      return p;
    }
    case AU_PAYLOAD_AMR:
      *p++ = 0xF0;
      return p;
    case AU_PAYLOAD_QCELP:
      *p++ = 0x00;
      return p;
    case AU_PAYLOAD_H263:
      // 0x0400 sets the P bit, which tells the receiver to put back the two zero bytes left out
      // here. Later fragments drop nothing and carry a zero header.
      if (chunk.firstOfUnit) {
        if (chunk.size < 2) return nullptr;
        *from = chunk.data + 2;  // the picture start code's two zero bytes
        return RTP_Put16(p, 0x0400);
      }
      return RTP_Put16(p, 0);
    case AU_PAYLOAD_ENCRYPTED_AAC:
      if (!chunk.firstOfUnit) return nullptr;
      p = RTP_Put16(RTP_Put16(p, 16), chunk.size << 3);
      *p++ = 0x20;
      return RTP_Put32(p, static_cast<uint32_t>(chunk.streamOffset));
    case AU_PAYLOAD_ENCRYPTED_VIDEO:
      *p++ = 0x20;
      return RTP_Put32(p, static_cast<uint32_t>(chunk.streamOffset));
    case AU_PAYLOAD_CELP:
      if (!chunk.firstOfUnit) return nullptr;
      p = RTP_Put16(p, 8);
      *p++ = static_cast<uint8_t>(chunk.size << 2);
      return p;
    case AU_PAYLOAD_H264:
      // Only a NAL unit's first chunk has a start code to skip. For header byte 0x65 the fragments
      // begin with 0x7C and then 0x85 at the start, 0x05 in the middle and 0x45 at the end.
      if (chunk.fuStart) {
        *from = chunk.data + chunk.startCodeBytes;
        if (chunk.fuEnd) return p;  // a whole NAL unit goes as it is
        ++*from;                    // its header moves into the FU bytes
      }
      *p++ = static_cast<uint8_t>((chunk.nalHeader & 0xE0) | 28);
      *p++ = static_cast<uint8_t>((chunk.fuStart ? 0x80 : 0) | (chunk.fuEnd ? 0x40 : 0) |
                                  (chunk.nalHeader & 0x1F));
      return p;
    default:
      return nullptr;
  }
}

}  // namespace

int AU_AudioObjectType(const uint8_t* info, uint32_t size) {
  if (info == nullptr || size == 0) {
    return -1;
  }
  UT_BitReader reader(info, size * 8);
  int type = static_cast<int>(reader.readBits(5));
  SkipFrequency(reader);
  reader.skipBits(4);  // channelConfiguration
  // With SBR signalled, the extension's frequency comes next and then the underlying type, which
  // replaces the 5 read first.
  if (type == kAudioObjectSbr) {
    SkipFrequency(reader);
    type = static_cast<int>(reader.readBits(5));
  }
  return reader.isEndOfData() ? -1 : type;
}

int AU_RTPChoosePayloadFormat(const AU_DecoderConfig* config, uint32_t streamingProfile,
                              bool encrypted) {
  switch (config->streamType) {
    case kStreamObjectDescriptor:
    case kStreamScene:
      return AU_PAYLOAD_GENERIC;
    case kStreamVisual:
      // Encryption is tested before the object type, so an encrypted visual stream gets a format
      // even where ChooseVisual would fail.
      return encrypted ? AU_PAYLOAD_ENCRYPTED_VIDEO : ChooseVisual(config->objectTypeIndication);
    case kStreamAudio:
      return encrypted ? AU_PAYLOAD_ENCRYPTED_AAC : ChooseAudio(config, streamingProfile);
    default:
      return AU_PAYLOAD_NONE;
  }
}

// These are upper bounds, not exact lengths: the generic header takes 3 bytes when both times
// agree, and a whole H.264 NAL unit takes none.
uint32_t AU_RTPHeaderBytes(int code, uint32_t maxPacketSize) {
  switch (code) {
    case AU_PAYLOAD_AAC:
    case AU_PAYLOAD_MP4_ES:
      return 4;
    case AU_PAYLOAD_GENERIC:
      return 6;
    case AU_PAYLOAD_LATM:
      // A chunk no larger than the packet needs at most this many length bytes: 6 for 1448.
      return maxPacketSize / 255 + 1;
    case AU_PAYLOAD_AMR:
    case AU_PAYLOAD_QCELP:
      return 1;
    case AU_PAYLOAD_H263:
    case AU_PAYLOAD_H264:
      return 2;
    case AU_PAYLOAD_ENCRYPTED_AAC:
      return 9;
    case AU_PAYLOAD_ENCRYPTED_VIDEO:
      return 5;
    case AU_PAYLOAD_CELP:
      return 3;
    default:
      return 0;
  }
}

int AU_RTPBuildPayload(int code, bool grouped, const AU_RTPChunk& chunk, bool marker, uint8_t* out,
                       AU_RTPPayload* payload) {
  payload->sendMarker = marker && code != AU_PAYLOAD_AMR && code != AU_PAYLOAD_QCELP;
  const uint8_t* from = chunk.data;
  uint8_t* p = out;
  if (!grouped) {
    p = PutHeader(code, chunk, out, &from);
    if (p == nullptr) {
      return OS_ERR_INTERNAL;
    }
  }
  payload->headerBytes = static_cast<uint32_t>(p - out);
  // Counted from where PutHeader left off, not from the chunk's start: a first H.263 chunk of 1000
  // bytes sends 998 after its 2 header bytes.
  uint32_t rest = static_cast<uint32_t>(chunk.data + chunk.size - from);
  memcpy(p, from, rest);
  payload->length = payload->headerBytes + rest;
  return OS_OK;
}

AU_FramePacker::AU_FramePacker(uint32_t maxPacketSize, int code, uint32_t objectTypeIndication)
    : code_(code), bufferSize_(maxPacketSize) {
  uint32_t frames = 1;
  if (code == AU_PAYLOAD_AMR) {
    frames = (maxPacketSize - 13) / (objectTypeIndication == 0xC7 ? 32 : 64);
  } else if (code == AU_PAYLOAD_QCELP) {
    frames = (maxPacketSize - 13) / 35;
  } else if (code == AU_PAYLOAD_CELP) {
    frames = (maxPacketSize - 14) / 54;
  }
  // At 1448 bytes AMR would allow 44 frames of 32, so the limit of 10 decides. A packet with no
  // room for one frame gives 0, and add then refuses every unit as full.
  capacity_ = std::min<uint32_t>(10, frames);
  buffer_ = static_cast<uint8_t*>(malloc(bufferSize_));
  frames_ = static_cast<AU_AccessUnit*>(calloc(capacity_, sizeof(AU_AccessUnit)));
}

AU_FramePacker::~AU_FramePacker() {
  clear();
  free(frames_);
  free(buffer_);
}

int AU_FramePacker::add(const AU_AccessUnit* unit) {
  if (full()) {
    return OS_ERR_INTERNAL;
  }
  // The constructor cannot return an error, so its failed allocations are reported here.
  if (buffer_ == nullptr || frames_ == nullptr) {
    return OS_ERR_MEMORY;
  }
  AU_AccessUnit copy = *unit;
  // At least one byte is asked for, since malloc(0) may return NULL, which would pass for lack of
  // memory.
  copy.data = static_cast<uint8_t*>(malloc(unit->size > 0 ? unit->size : 1));
  if (copy.data == nullptr) {
    return OS_ERR_MEMORY;
  }
  if (unit->size > 0) {
    memcpy(copy.data, unit->data, unit->size);
  }
  frames_[count_++] = copy;
  return OS_OK;
}

// Leaves the collected frames in place; clear must be called before the next group is started.
int AU_FramePacker::build(AU_AccessUnit* group) {
  uint8_t* p = buffer_;
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < count_; ++i) bytes += frames_[i].size;
  // 2 + 2 * count_ covers the largest header written below, CELP's two bytes plus one per frame,
  // and the table byte AMR writes even for an empty frame.
  if (count_ == 0 || bytes + 2 + 2 * count_ > bufferSize_) {
    return OS_ERR_INTERNAL;
  }
  switch (code_) {
    case AU_PAYLOAD_AMR:
      *p++ = 0xF0;  // no mode request
      // All table entries come before all the speech data. The top bit says another entry follows,
      // so the last one goes without it: two frames with 0x3C give 0xBC, 0x3C.
      for (uint32_t i = 0; i < count_; ++i) {
        uint8_t toc = frames_[i].size > 0 ? frames_[i].data[0] : 0;
        *p++ = static_cast<uint8_t>(i + 1 < count_ ? toc | 0x80 : toc);
      }
      for (uint32_t i = 0; i < count_; ++i) {
        if (frames_[i].size > 1) {
          memcpy(p, frames_[i].data + 1, frames_[i].size - 1);
          p += frames_[i].size - 1;
        }
      }
      break;
    case AU_PAYLOAD_QCELP:
      *p++ = 0x00;  // no interleaving
      for (uint32_t i = 0; i < count_; ++i) {
        memcpy(p, frames_[i].data, frames_[i].size);
        p += frames_[i].size;
      }
      break;
    case AU_PAYLOAD_CELP:
      // The length is in bits, 24 for three frames; each frame then has a one-byte header with its
      // size in the upper six bits.
      p = RTP_Put16(p, count_ * 8);
      for (uint32_t i = 0; i < count_; ++i) *p++ = static_cast<uint8_t>(frames_[i].size << 2);
      for (uint32_t i = 0; i < count_; ++i) {
        memcpy(p, frames_[i].data, frames_[i].size);
        p += frames_[i].size;
      }
      break;
    default:
      return OS_ERR_NOT_IMPLEMENTED;
  }
  *group = frames_[0];
  // The packer keeps ownership of this buffer, and the next build overwrites it.
  group->data = buffer_;
  group->size = static_cast<uint32_t>(p - buffer_);
  return OS_OK;
}

// Frees the frame copies but not buffer_. Resetting the count makes a second call, such as the
// destructor's, harmless.
void AU_FramePacker::clear() {
  for (uint32_t i = 0; i < count_; ++i) free(frames_[i].data);
  count_ = 0;
}
