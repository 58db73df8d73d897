/*
 * Serialises RTP hint samples and the boxes that describe a hint track, and gathers its packet
 * statistics. HintSample first sizes the packet table, then writes the packets through PutPacket
 * and PutConstructor, and last appends the additional data. The size functions and the Put
 * functions describe the same layout twice and must change together, because offsets into the hint
 * sample are computed from the sizes. HintStatistics::Add collects the totals that HintInformation
 * later writes out.
 */
#include "general/mp4/mp4_hint.h"

#include <algorithm>

namespace mp4 {
namespace {

constexpr size_t kConstructorSize = 16;
constexpr uint16_t kExtraData = 4, kBFrame = 2;
constexpr uint32_t kRtpHeader = 12;

size_t UnitInfoSize(const HintPacket& p) {
  // The 10 bytes are the box header and the unit count; the sum is rounded up to a multiple of
  // four. One unit takes 26 bytes, padded to 28.
  return p.units.empty() ? 0 : (10 + 16 * p.units.size() + 3) & ~size_t(3);
}

// The leading 4 bytes are the length field, which counts itself. With a ctsOffset and one unit
// this gives 4 + 12 + 28 = 44.
size_t ExtraSize(const HintPacket& p) { return 4 + (p.ctsOffset != 0 ? 12 : 0) + UnitInfoSize(p); }

bool HasExtra(const HintPacket& p) { return p.ctsOffset != 0 || !p.units.empty(); }

void PutUnitInfo(ByteWriter& out, const HintPacket& p) {
  const size_t start = out.Size();
  const size_t box = out.Begin(FourCC("3gau"));
  out.U16(uint32_t(p.units.size()));
  for (const HintUnitInfo& u : p.units) {
    out.U32(u.length);
    out.U64(u.index);
    out.U32(u.dtsOffset);
  }
  // The padding goes in before the box is closed, so that it belongs to the box.
  out.Zeros(UnitInfoSize(p) - (out.Size() - start));
  out.End(box);
}

// Both kinds fill exactly kConstructorSize bytes. Immediate data may be at most 14 bytes, or the
// padding count would wrap below zero; 12 bytes leave 2 of padding.
void PutConstructor(ByteWriter& out, const HintConstructor& c, size_t base) {
  if (c.immediate) {
    out.U8(1);
    out.U8(uint32_t(c.data.size()));
    out.Append(c.data);
    out.Zeros(kConstructorSize - 2 - c.data.size());
    return;
  }
  out.U8(2);
  out.U8(c.trackIndex);
  out.U16(c.length);
  out.U32(c.sampleNumber);
  // Index 0xFF refers to the hint sample itself, whose additional data begin after the packet
  // table, so base is added; media sample offsets stay as given.
  out.U32(uint32_t(c.offset + (c.trackIndex == 0xFF ? base : 0)));
  out.U16(0);
  out.U16(0);
}

void PutPacket(ByteWriter& out, const HintPacket& p, size_t base) {
  out.U32(uint32_t(p.relativeTime));
  out.U16(p.header);
  out.U16(p.sequenceSeed);
  // The flag, the extra block below and HintPacketTableSize all ask HasExtra, so they cannot
  // disagree on whether the block is there.
  out.U16((HasExtra(p) ? kExtraData : 0) | (p.bFrame ? kBFrame : 0));
  out.U16(uint32_t(p.constructors.size()));
  if (HasExtra(p)) {
    out.U32(uint32_t(ExtraSize(p)));
    if (p.ctsOffset != 0) {
      const size_t box = out.Begin(FourCC("rtpo"));
      out.U32(uint32_t(p.ctsOffset));
      out.End(box);
    }
    if (!p.units.empty()) PutUnitInfo(out, p);
  }
  for (const HintConstructor& c : p.constructors) PutConstructor(out, c, base);
}

void PutBox64(ByteWriter& out, const char* type, uint64_t v) {
  const size_t box = out.Begin(FourCC(type));
  out.U64(v);
  out.End(box);
}

void PutBox32(ByteWriter& out, const char* type, uint32_t v) {
  const size_t box = out.Begin(FourCC(type));
  out.U32(v);
  out.End(box);
}

}  // namespace

SampleEntry RtpHintEntry(uint32_t maxPacketSize, uint32_t timeScale) {
  ByteWriter out;
  out.U16(1);  // hint track version
  out.U16(1);  // highest compatible version
  out.U32(maxPacketSize);
  PutBox32(out, "tims", timeScale);
  return {FourCC("rtp "), out.Data()};
}

uint32_t HintPacket::HeaderBytes() const {
  uint32_t n = 0;
  for (const HintConstructor& c : constructors) n += c.immediate ? c.Count() : 0;
  return n;
}

uint32_t HintPacket::PayloadBytes() const {
  uint32_t n = 0;
  for (const HintConstructor& c : constructors) n += c.Count();
  return n;
}

// Counts 4 bytes for the sample's head and 12 for each packet's fixed fields. One packet with two
// constructors and no extra block gives 4 + 12 + 32 = 48, the place where additional data start.
size_t HintPacketTableSize(const std::vector<HintPacket>& packets) {
  size_t n = 4;
  for (const HintPacket& p : packets) {
    n += 12 + (HasExtra(p) ? ExtraSize(p) : 0) + kConstructorSize * p.constructors.size();
  }
  return n;
}

Bytes HintSample(const std::vector<HintPacket>& packets, const Bytes& additional) {
  const size_t base = HintPacketTableSize(packets);
  ByteWriter out;
  out.U16(uint32_t(packets.size()));
  out.U16(0);
  for (const HintPacket& p : packets) PutPacket(out, p, base);
  out.Append(additional);
  return out.Data();
}

// Whatever is not immediate counts as media, bytes referenced in the hint sample itself included.
// With 12 immediate and 1000 referenced bytes, payload is 1012, media 1000 and the total 1024.
void HintStatistics::Add(const HintPacket& packet, int32_t relativeMs) {
  const uint32_t payload = packet.PayloadBytes();
  const uint32_t immediate = packet.HeaderBytes();
  ++packets;
  payloadBytes += payload;
  immediateBytes += immediate;
  mediaBytes += payload - immediate;
  totalBytes += kRtpHeader + payload;
  minTime = std::min(minTime, relativeMs);
  maxTime = std::max(maxTime, relativeMs);
  largestPacket = std::max(largestPacket, payload + kRtpHeader);
}

Bytes HintInformation(const HintStatistics& s) {
  ByteWriter out;
  PutBox64(out, "trpy", s.totalBytes);
  PutBox64(out, "nump", s.packets);
  PutBox64(out, "tpyl", s.payloadBytes);
  // These three repeat the 64-bit totals above in 32 bits, keeping only the low half of larger
  // values.
  PutBox32(out, "totl", uint32_t(s.totalBytes));
  PutBox32(out, "npck", uint32_t(s.packets));
  PutBox32(out, "tpay", uint32_t(s.payloadBytes));
  PutBox64(out, "dmed", s.mediaBytes);
  PutBox64(out, "dimm", s.immediateBytes);
  PutBox64(out, "drep", 0);
  PutBox32(out, "tmin", uint32_t(s.minTime));
  PutBox32(out, "tmax", uint32_t(s.maxTime));
  PutBox32(out, "pmax", s.largestPacket);
  PutBox32(out, "dmax", s.largestDelta);
  const size_t payt = out.Begin(FourCC("payt"));
  out.U32(s.payloadType);
  // The text's length has one byte, so rtpmap must not exceed 255 characters.
  out.U8(uint32_t(s.rtpmap.size()));
  out.Text(s.rtpmap);
  out.End(payt);
  return out.Data();
}

Bytes TrackSdp(std::string_view sdp) {
  ByteWriter out;
  const size_t box = out.Begin(FourCC("sdp "));
  out.Text(sdp);
  out.End(box);
  return out.Data();
}

Bytes MovieSdp(std::string_view sdp) {
  ByteWriter out;
  const size_t box = out.Begin(FourCC("rtp "));
  // Here 'sdp ' is a plain four-byte field with no size before it, unlike the box that TrackSdp
  // writes.
  out.U32(FourCC("sdp "));
  out.Text(sdp);
  out.End(box);
  return out.Data();
}

}  // namespace mp4
