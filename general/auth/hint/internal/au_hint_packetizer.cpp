/*
 * Cuts access units into RTP packets made of constructors: payload-header bytes as immediate data,
 * then references to byte ranges of a stored sample. The entry method packetize puts AMR, QCELP
 * and CELP units together in one packet; a unit of another format is cut in a loop that plans the
 * header room, chooses a span, builds the real header and refers to the rest. Packet number, unit
 * counter and stream position run on from call to call, so one object must see a stream's units in
 * order.
 */
#include "general/auth/hint/internal/au_hint_packetizer.h"

#include <algorithm>

#include "general/auth/rtp/au_rtp_payload.h"
#include "general/os/os_error.h"

namespace {

constexpr uint32_t kRtpHeader = 12;
// A constructor in a hint sample is 16 bytes; its type and count bytes leave 14 for data.
constexpr uint32_t kImmediateMax = 14;
constexpr uint32_t kNalLengthBytes = 4;

uint32_t ReadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool IsGrouping(int code) {
  return code == AU_PAYLOAD_AMR || code == AU_PAYLOAD_QCELP || code == AU_PAYLOAD_CELP;
}

// A B-VOP: a VOP start code whose coding type is 2.
bool IsBFrame(const AU_AccessUnit& au) {
  // Only a unit that opens with the start code can match, so a VOP behind other headers does not
  // count. The coding type is the top two bits of the fifth byte: 0x90 & 0xC0 is 0x80, type 2.
  const uint8_t* d = au.data;
  return au.size >= 5 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0xB6 &&
         (d[4] & 0xC0) == 0x80;
}

// A resync marker: two zero bytes followed by a byte that is neither 0 nor 1.
uint32_t ResyncChunk(const uint8_t* d, uint32_t rest) {
  if (rest < 5) return rest;
  // Starting at 2 passes over a marker at the chunk's own start. Otherwise a packet beginning on a
  // marker would get length 0 and packetizeUnit would never advance. With markers at 0 and 400 the
  // chunk is 400 bytes.
  for (uint32_t p = 2; p + 2 < rest; ++p) {
    if (d[p] == 0 && d[p + 1] == 0 && d[p + 2] > 1) return p;
  }
  return rest;
}

}  // namespace

void AU_AddImmediate(mp4::HintPacket& packet, const uint8_t* data, uint32_t size) {
  // 30 bytes become constructors of 14, 14 and 2; size 0 adds none.
  for (uint32_t at = 0; at < size; at += kImmediateMax) {
    mp4::HintConstructor c;
    c.immediate = true;
    c.data.assign(data + at, data + std::min(size, at + kImmediateMax));
    packet.constructors.push_back(std::move(c));
  }
}

AU_HintPacketizer::AU_HintPacketizer(int code, uint8_t payloadType, uint32_t maxPacketSize,
                                     uint32_t timeScale)
    : code_(code),
      payloadType_(payloadType),
      maxPacketSize_(maxPacketSize),
      timeScale_(timeScale) {}

void AU_HintPacketizer::setLeadingBytes(const uint8_t* data, uint32_t size) {
  leading_.assign(data, data + size);
}

int AU_HintPacketizer::packetize(const AU_HintUnit* units, uint32_t count, bool selfContained,
                                 const AU_HintPacing& pacing,
                                 std::vector<mp4::HintPacket>* packets) {
  packets->clear();
  if (code_ < AU_PAYLOAD_AAC || code_ > AU_PAYLOAD_H264) return OS_ERR_INTERNAL;
  if (count == 0) return OS_OK;
  // A repeated unit keeps the counter of the unit before it; header() hands the counter to the
  // payload builder.
  if ((units[0].unit->flags & AU_FLAG_REPEATED) == 0) ++stateCounter_;
  const int rc = IsGrouping(code_) ? packetizeGroup(units, count, selfContained, packets)
                                   : packetizeUnit(units[0], selfContained, pacing, packets);
  if (rc != OS_OK) return rc;
  // So far relativeTime is the packet's delay within its unit; here it becomes relative to the
  // decoding time. A delay of 50 with send time 900 and dts 1000 gives -50.
  for (mp4::HintPacket& p : *packets) {
    p.relativeTime =
        pacing.rate == 0 ? 0 : int32_t(p.relativeTime + pacing.sendTime - units[0].unit->dts);
  }
  // Whole units count, including AMR no-data frames that packetizeGroup left out of the packet. A
  // failed call does not move the position.
  for (uint32_t i = 0; i < count; ++i) streamPosition_ += units[i].unit->size;
  return OS_OK;
}

int AU_HintPacketizer::packetizeUnit(const AU_HintUnit& unit, bool selfContained,
                                     const AU_HintPacing& pacing,
                                     std::vector<mp4::HintPacket>* packets) {
  const AU_AccessUnit& au = *unit.unit;
  const bool bFrame = code_ == AU_PAYLOAD_MP4V && IsBFrame(au);
  for (uint32_t offset = 0; offset < au.size;) {
    // This must come before newPacket(), which clears the firstPacket_ flag that the plan reads
    // for MP4V.
    const uint32_t planned = plannedHeaderBytes(au, offset);
    mp4::HintPacket p = newPacket();
    if (code_ == AU_PAYLOAD_MP4V && planned > 0) {
      AU_AddImmediate(p, leading_.data(), uint32_t(leading_.size()));
    }
    Span span{};
    int rc = nextSpan(au, offset, planned, &span);
    mp4::Bytes head;
    uint32_t skipped = 0;
    if (rc == OS_OK) rc = header(au, offset, span, &head, &skipped);
    if (rc != OS_OK) return rc;
    AU_AddImmediate(p, head.data(), uint32_t(head.size()));
    // The skipped bytes are not referenced, but span.length still includes them, so offset moves
    // past them.
    p.constructors.push_back(
        reference(unit, selfContained, offset + skipped, span.length - skipped));
    if (unitInfo_) addUnitInfo(p, span.length, au, au.dts);
    if (pacing.rate != 0) {
      // Time the unit's earlier bytes take at the pacing rate: offset 1400 at 90000 ticks and
      // 64000 bit/s is 15750 ticks. The product needs 64 bits.
      p.relativeTime = int32_t(uint64_t(timeScale_) * offset * 8 / pacing.rate);
    }
    offset += span.length;
    // The RTP marker bit goes on the packet that ends the unit.
    if (offset >= au.size) p.header |= 0x80;
    p.ctsOffset = int32_t(au.cts - au.dts);
    p.bFrame = bFrame;
    packets->push_back(std::move(p));
  }
  return OS_OK;
}

int AU_HintPacketizer::packetizeGroup(const AU_HintUnit* units, uint32_t count, bool selfContained,
                                      std::vector<mp4::HintPacket>* packets) {
  // Only trailing one-byte frames go; one between other frames keeps its table entry. A group of
  // nothing else succeeds without a packet.
  if (code_ == AU_PAYLOAD_AMR) {
    while (count > 0 && units[count - 1].unit->size == 1) --count;  // no-data frames
    if (count == 0) return OS_OK;
  }
  mp4::Bytes head;
  uint32_t skip = 0;
  if (code_ == AU_PAYLOAD_AMR) {
    head.push_back(0xF0);  // no mode request
    for (uint32_t i = 0; i < count; ++i) {
      const AU_AccessUnit& au = *units[i].unit;
      // The top bit says that another entry follows, so three frames set it on the first two and
      // leave the last as it is.
      head.push_back(uint8_t((au.size > 0 ? au.data[0] : 0) | (i + 1 < count ? 0x80 : 0)));
    }
    skip = 1;  // the table-of-contents byte leads each frame
  } else if (code_ == AU_PAYLOAD_QCELP) {
    head.push_back(0);  // no interleaving
  } else {
    // The first two bytes give the length of the unit headers in bits, then each header byte has
    // the size in its upper six bits. Three units of 24 bytes give 00 18 60 60 60.
    head.push_back(uint8_t((count * 8) >> 8));
    head.push_back(uint8_t(count * 8));
    for (uint32_t i = 0; i < count; ++i) head.push_back(uint8_t(units[i].unit->size << 2));
  }
  mp4::HintPacket p = newPacket();
  AU_AddImmediate(p, head.data(), uint32_t(head.size()));
  uint32_t copied = 0;  // where a self-contained frame's bytes begin
  for (uint32_t i = 0; i < count; ++i) {
    const AU_AccessUnit& au = *units[i].unit;
    const uint32_t from = std::min(skip, au.size);
    // Self-contained frames lie back to back in the hint sample, so offsets add up; in the media
    // track each frame is its own sample and starts at 0.
    p.constructors.push_back(
        reference(units[i], selfContained, (selfContained ? copied : 0) + from, au.size - from));
    copied += au.size;
    if (unitInfo_) addUnitInfo(p, au.size, au, units[0].unit->dts);
  }
  if (code_ == AU_PAYLOAD_CELP) p.header |= 0x80;
  p.ctsOffset = int32_t(units[0].unit->cts - units[0].unit->dts);
  packets->push_back(std::move(p));
  return OS_OK;
}

// Gives only the room to keep free when the span is chosen; header() makes the actual bytes
// afterwards. For MP4V a nonzero result also tells packetizeUnit to add the leading bytes.
uint32_t AU_HintPacketizer::plannedHeaderBytes(const AU_AccessUnit& au, uint32_t offset) const {
  switch (code_) {
    case AU_PAYLOAD_MP4V:
      return firstPacket_ ? uint32_t(leading_.size()) : 0;
    case AU_PAYLOAD_MP4_ES:
      return offset == 0 && au.cts != au.dts ? 4 : 1;
    case AU_PAYLOAD_GENERIC:
      return au.cts == au.dts ? 3 : 6;
    case AU_PAYLOAD_LATM:
      // The length is written as bytes of 255 and a final smaller one: 600 takes 3 bytes (255,
      // 255, 90) and 255 takes 2 (255, 0).
      return offset == 0 ? au.size / 255 + 1 : 0;
    case AU_PAYLOAD_H264:
      return 1;  // the room is planned for a single NAL unit packet's header
    default:
      return AU_RTPHeaderBytes(code_, maxPacketSize_);
  }
}

int AU_HintPacketizer::nextSpan(const AU_AccessUnit& au, uint32_t offset, uint32_t headerBytes,
                                Span* span) const {
  uint32_t chunk = au.size - offset;
  if (code_ == AU_PAYLOAD_H264) {
    uint32_t pos = 0;
    // Walks the length fields from the unit's start to the NAL unit that contains offset. With
    // lengths 10 and 20 the NAL units cover 0 to 14 and 14 to 38, so offset 14 falls in the
    // second.
    for (;;) {
      if (au.size - pos < kNalLengthBytes) return OS_ERR_OUT_OF_BOUNDS;
      // Summed in 64 bits so that a huge length field cannot wrap and pass the check below.
      const uint64_t end = uint64_t(pos) + kNalLengthBytes + ReadBe32(au.data + pos);
      if (end > au.size) return OS_ERR_OUT_OF_BOUNDS;
      if (offset < end) {
        span->nalStart = pos;
        span->nalEnd = uint32_t(end);
        break;
      }
      pos = uint32_t(end);
    }
    chunk = span->nalEnd - offset;
  } else if (cutAtResync_) {
    chunk = ResyncChunk(au.data + offset, chunk);
  }
  const uint32_t room = maxPacketSize_ - headerBytes - kRtpHeader;
  // Divides by the number of packets needed, so the pieces come out nearly equal: 3000 bytes with
  // room for 1435 need 3 packets and give 1000 each, not 1435, 1435 and 130.
  if (chunk > room) chunk /= (chunk + room - 1) / room;
  span->length = chunk;
  return OS_OK;
}

// Builds a complete payload in a scratch buffer and keeps just its header bytes, as the packet
// refers to the payload bytes where they are stored.
int AU_HintPacketizer::header(const AU_AccessUnit& au, uint32_t offset, const Span& span,
                              mp4::Bytes* bytes, uint32_t* skipped) const {
  *skipped = 0;
  if (code_ == AU_PAYLOAD_MP4V || (code_ == AU_PAYLOAD_LATM && offset > 0)) return OS_OK;
  AU_RTPChunk chunk{};
  chunk.data = au.data + offset;
  chunk.size = span.length;
  chunk.unitSize = au.size;
  chunk.firstOfUnit = offset == 0;
  chunk.randomAccess = (au.flags & AU_FLAG_RANDOM_ACCESS) != 0;
  chunk.cts = au.cts;
  chunk.dts = au.dts;
  chunk.unitCounter = stateCounter_;
  chunk.streamOffset = streamPosition_ + offset;
  if (code_ == AU_PAYLOAD_AAC || code_ == AU_PAYLOAD_ENCRYPTED_AAC || code_ == AU_PAYLOAD_LATM) {
    // These headers describe the whole unit on every packet that carries one.
    chunk.data = au.data;
    chunk.size = au.size;
    chunk.firstOfUnit = true;
  } else if (code_ == AU_PAYLOAD_H264) {
    // Both flags are true when one packet covers the whole NAL unit.
    chunk.fuStart = offset == span.nalStart;
    chunk.fuEnd = offset + span.length == span.nalEnd;
    chunk.startCodeBytes = kNalLengthBytes;
    chunk.nalHeader = au.data[span.nalStart + kNalLengthBytes];
  }
  std::vector<uint8_t> scratch(chunk.size + 64);
  AU_RTPPayload payload{};
  const int rc = AU_RTPBuildPayload(code_, false, chunk, false, scratch.data(), &payload);
  if (rc != OS_OK) return rc;
  // What the payload does not carry of the chunk is reported as skipped: a chunk of 104 with a
  // payload of 101, 1 of it header, carries 100 and skips 4.
  bytes->assign(scratch.begin(), scratch.begin() + payload.headerBytes);
  *skipped = chunk.size - (payload.length - payload.headerBytes);
  return OS_OK;
}

mp4::HintPacket AU_HintPacketizer::newPacket() {
  mp4::HintPacket p;
  p.header = payloadType_ & 0x7F;
  // Numbers start at 1 and wrap to 0 at packet 65536.
  p.sequenceSeed = uint16_t(++packetCount_);
  firstPacket_ = false;
  return p;
}

mp4::HintConstructor AU_HintPacketizer::reference(const AU_HintUnit& unit, bool selfContained,
                                                  uint32_t offset, uint32_t length) const {
  mp4::HintConstructor c;
  // 0xFF names the hint track itself, 0 the first track of its 'hint' reference.
  c.trackIndex = selfContained ? 0xFF : 0;
  c.length = uint16_t(length);
  c.sampleNumber = unit.sampleNumber;
  c.offset = offset;
  return c;
}

void AU_HintPacketizer::addUnitInfo(mp4::HintPacket& packet, uint32_t length,
                                    const AU_AccessUnit& au, int64_t firstDts) {
  // The index starts at 1 and runs on across packets and calls; the time is the distance from the
  // packet's first unit.
  packet.units.push_back({length, ++unitIndex_, uint32_t(au.dts - firstDts)});
}
