/*
 * Builds the 188-byte packets of an MPEG transport stream and the data they carry. A table section
 * is opened, filled with 16-bit big-endian fields, closed with its length and CRC, and then
 * wrapped in one packet. A PES packet is built whole in a buffer, which the caller cuts into
 * packets by calling PayloadPacket repeatedly, moving on by the count each call returns. Nothing
 * is remembered between calls, so the continuity counters are the caller's to keep.
 */
#include "board_control/tsmux_sdk/ts_packets.h"

#include <algorithm>
#include <cstring>

namespace tsmux {
namespace {

constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::uint8_t kPayloadOnly = 0x10, kAdaptationOnly = 0x20, kBoth = 0x30;
constexpr std::uint8_t kPcrFlag = 0x10;

// The PID is cut to 13 bits and the counter to 4, so a caller may let its counter run on: 17 goes
// out as 1.
void PutHeader(Packet& p, std::uint16_t pid, bool start, std::uint8_t control,
               std::uint8_t counter) {
  p[0] = kSyncByte;
  p[1] = std::uint8_t((start ? 0x40 : 0) | (pid >> 8 & 0x1F));
  p[2] = std::uint8_t(pid);
  p[3] = std::uint8_t(control | (counter & 0x0F));
}

void Put16(std::vector<std::uint8_t>& v, unsigned value) {
  v.push_back(std::uint8_t(value >> 8));
  v.push_back(std::uint8_t(value));
}

// Fills in the section length and appends the CRC.
std::vector<std::uint8_t> CloseSection(std::vector<std::uint8_t> s) {
  // The length counts what follows its own field: without the first 3 bytes, with the 4 of the CRC
  // still to come. A PAT with one program has 12 bytes here, giving 13. It must be written before
  // the CRC, which covers it.
  const unsigned length = unsigned(s.size()) - 3 + 4;
  s[1] = std::uint8_t(0xB0 | length >> 8);
  s[2] = std::uint8_t(length);
  const std::uint32_t crc = SectionCrc(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(std::uint8_t(crc >> shift));
  return s;
}

// The table id, a length to fill in, the id field, version 0 current, section 0 of 0.
std::vector<std::uint8_t> OpenSection(std::uint8_t tableId, std::uint16_t id) {
  std::vector<std::uint8_t> s{tableId, 0, 0};
  Put16(s, id);
  s.insert(s.end(), {0xC1, 0x00, 0x00});
  return s;
}

// Spreads the low 33 bits of a 90 kHz time over five bytes as 3, 15 and 15 bits, each group closed
// by a marker bit of 1. With prefix 2, 90000 (one second) becomes 21 00 05 BF 21 in hex.
void PutTime(std::vector<std::uint8_t>& v, std::uint8_t prefix, int64_t t) {
  v.push_back(std::uint8_t(prefix << 4 | (t >> 29 & 0x0E) | 1));
  v.push_back(std::uint8_t(t >> 22));
  v.push_back(std::uint8_t((t >> 14 & 0xFE) | 1));
  v.push_back(std::uint8_t(t >> 7));
  v.push_back(std::uint8_t((t << 1 & 0xFE) | 1));
}

}  // namespace

std::uint32_t SectionCrc(const std::uint8_t* data, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    // Bytes enter at the top of the register, highest bit first. With the CRC appended high byte
    // first, a run over the whole section leaves 0.
    crc ^= std::uint32_t(data[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000 ? crc << 1 ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

std::vector<std::uint8_t> PatSection(std::uint16_t transportStreamId, std::uint16_t program,
                                     std::uint16_t pmtPid) {
  std::vector<std::uint8_t> s = OpenSection(0x00, transportStreamId);
  Put16(s, program);
  // 0xE000 sets the three reserved bits above a 13-bit PID: 0x0100 is written as 0xE100.
  Put16(s, 0xE000u | pmtPid);
  return CloseSection(std::move(s));
}

std::vector<std::uint8_t> PmtSection(std::uint16_t program, std::uint16_t pcrPid,
                                     const std::vector<ProgramStream>& streams) {
  std::vector<std::uint8_t> s = OpenSection(0x02, program);
  Put16(s, 0xE000u | pcrPid);
  Put16(s, 0xF000);  // no program descriptors
  for (const ProgramStream& stream : streams) {
    s.push_back(stream.type);
    Put16(s, 0xE000u | stream.pid);
    if (stream.type == kAc3Audio) {
      // A registration descriptor names AC-3 for readers that go by it.
      Put16(s, 0xF000 | 6);
      s.insert(s.end(), {0x05, 4, 'A', 'C', '-', '3'});
    } else {
      Put16(s, 0xF000);
    }
  }
  return CloseSection(std::move(s));
}

std::vector<std::uint8_t> PesPacket(const PesFlags& flags, int64_t pts90, int64_t dts90,
                                    const std::vector<std::uint8_t>& payload) {
  const bool both = dts90 != pts90;
  const std::size_t headerData = both ? 10 : 5;
  // Counts the bytes after the length field: two flag bytes, the header length byte, the time
  // stamps and the payload. 1000 payload bytes with equal times give 1008.
  const std::size_t length = 3 + headerData + payload.size();
  std::vector<std::uint8_t> v{0, 0, 1, flags.streamId};
  v.reserve(6 + length);
  Put16(v, length > 0xFFFF ? 0 : unsigned(length));  // 0: unbounded, allowed for video only
  v.push_back(std::uint8_t(0x80 | (flags.align ? 0x04 : 0) | (flags.copyright ? 0x02 : 0)));
  v.push_back(both ? 0xC0 : 0x80);
  v.push_back(std::uint8_t(headerData));
  // The prefix must agree with the flags byte above: 3 announces a DTS behind the PTS, 2 a PTS
  // alone.
  PutTime(v, both ? 3 : 2, pts90);
  if (both) PutTime(v, 1, dts90);
  v.insert(v.end(), payload.begin(), payload.end());
  return v;
}

Packet SectionPacket(std::uint16_t pid, std::uint8_t counter,
                     const std::vector<std::uint8_t>& section) {
  Packet p;
  p.fill(0xFF);
  PutHeader(p, pid, true, kPayloadOnly, counter);
  p[4] = 0;  // pointer field
  std::memcpy(p.data() + 5, section.data(), std::min(section.size(), kPacketBytes - 5));
  return p;
}

std::size_t PayloadPacket(std::uint16_t pid, std::uint8_t counter, bool start,
                          const std::uint8_t* data, std::size_t count, Packet& packet) {
  const std::size_t room = kPacketBytes - kHeaderBytes;
  const std::size_t n = std::min(count, room);
  packet.fill(0xFF);
  if (n == room) {
    PutHeader(packet, pid, start, kPayloadOnly, counter);
  } else {
    // The adaptation field takes up the rest: its length byte, then flags and stuffing.
    PutHeader(packet, pid, start, kBoth, counter);
    // For 100 bytes left, the field takes 84 and its length byte says 83. For 183 it is the length
    // byte alone, holding 0, and packet[5] already belongs to the payload.
    const std::size_t field = room - n;
    packet[4] = std::uint8_t(field - 1);
    if (field > 1) packet[5] = 0;
  }
  std::memcpy(packet.data() + kPacketBytes - n, data, n);
  return n;
}

Packet PcrPacket(std::uint16_t pid, std::uint8_t counter, int64_t pcr) {
  Packet p;
  p.fill(0xFF);
  PutHeader(p, pid, false, kAdaptationOnly, counter);
  p[4] = std::uint8_t(kPacketBytes - kHeaderBytes - 1);
  p[5] = kPcrFlag;
  // Splits the 27 MHz count into a 90 kHz base and a remainder of 0 to 299: 27000001 gives 90000
  // and 1.
  const int64_t base = pcr / 300, extension = pcr % 300;
  p[6] = std::uint8_t(base >> 25);
  p[7] = std::uint8_t(base >> 17);
  p[8] = std::uint8_t(base >> 9);
  p[9] = std::uint8_t(base >> 1);
  // Holds the base's lowest bit, six reserved bits set to 1, and the top bit of the 9-bit
  // extension.
  p[10] = std::uint8_t((base & 1) << 7 | 0x7E | (extension >> 8 & 1));
  p[11] = std::uint8_t(extension);
  return p;
}

Packet NullPacket() {
  Packet p;
  p.fill(0xFF);
  PutHeader(p, kNullPid, false, kPayloadOnly, 0);
  return p;
}

}  // namespace tsmux
