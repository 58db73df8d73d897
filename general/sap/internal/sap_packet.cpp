/*
 * Writes and reads SAP datagrams: an 8-byte header, an optional payload type ended by a zero byte,
 * then the payload. build() writes the public fields in network byte order and parse() fills them
 * from received bytes. After parse() the text fields are views into the caller's buffer, which
 * must outlive the packet's use.
 */
#include "general/sap/internal/sap_packet.h"

#include <cstring>

namespace sap {

namespace {

constexpr uint8_t kVersion1 = 0x20;
constexpr uint8_t kAddressIpv6 = 0x10;
constexpr uint8_t kDeletionBit = 0x04;
constexpr std::size_t kHeaderSize = 8;

// The "o=" line of a deleted SDP text, without its line end.
bool findOriginLine(std::string_view sdp, std::string_view& line) {
  // The line feed is required: without it the line may have been cut short, and a partial origin
  // would pass for a whole one.
  const auto start = sdp.find("o=");
  if (start == std::string_view::npos) return false;
  const auto end = sdp.find('\n', start);
  if (end == std::string_view::npos) return false;
  line = sdp.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace

std::size_t Packet::size() const { return kHeaderSize + payloadType.size() + 1 + payload.size(); }

std::size_t Packet::build(uint8_t* buffer, std::size_t capacity) const {
  const std::size_t total = size();
  if (total > capacity) return 0;
  buffer[0] = kVersion1 | (deletion ? kDeletionBit : 0);
  buffer[1] = 0;
  buffer[2] = uint8_t(hash >> 8);
  buffer[3] = uint8_t(hash);
  // Highest byte first: 0x0A000001 is written as 0A 00 00 01.
  for (int i = 0; i < 4; ++i) buffer[4 + i] = uint8_t(origin >> (24 - 8 * i));
  uint8_t* out = buffer + kHeaderSize;
  // A parsed type-less announcement has no type text at all, not even an address.
  if (!payloadType.empty()) std::memcpy(out, payloadType.data(), payloadType.size());
  out += payloadType.size();
  *out++ = 0;
  if (!payload.empty()) std::memcpy(out, payload.data(), payload.size());
  return total;
}

bool Packet::parse(const uint8_t* data, std::size_t length) {
  if (length < kHeaderSize) return false;
  // An IPv6 origin or authentication data would move the payload away from byte 8, where it is
  // read below.
  if ((data[0] & kAddressIpv6) || data[1] != 0) return false;
  deletion = (data[0] & kDeletionBit) != 0;
  hash = uint16_t(data[2] << 8 | data[3]);
  origin = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
  std::string_view rest(reinterpret_cast<const char*>(data + kHeaderSize), length - kHeaderSize);
  // SDP that starts right after the header means the sender left out the type and its zero byte.
  if (rest.starts_with("v=0")) {
    payloadType = {};
  } else {
    const auto zero = rest.find('\0');
    if (zero == std::string_view::npos) return false;
    payloadType = rest.substr(0, zero);
    rest.remove_prefix(zero + 1);
  }
  payload = rest;
  if (payload.empty()) return false;
  deletedOrigin_ = {};
  if (deletion && (payloadType.empty() || payloadType == kSdpPayloadType))
    return findOriginLine(payload, deletedOrigin_);
  return true;
}

// deletedOrigin_ is set only by parsing an SDP deletion and reset by each parse that gets as far
// as a payload, so a packet filled in by hand gives its payload.
std::string_view Packet::content() const {
  return deletedOrigin_.empty() ? payload : deletedOrigin_;
}

}  // namespace sap
