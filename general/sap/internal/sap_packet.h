#pragma once
// A SAP datagram (RFC 2974): building and parsing. Parsing reads only inside the
// datagram it is given, since datagrams come from anyone on the network.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sap {

inline constexpr std::string_view kSdpPayloadType = "application/sdp";
inline constexpr std::size_t kDatagramSize = 2048;
// Header (8) and the payload type with its zero byte (16) leave this much for SDP.
inline constexpr std::size_t kMaxSdpLength = kDatagramSize - 24;

struct Packet {
  bool deletion = false;
  uint16_t hash = 0;
  uint32_t origin = 0;  // IPv4, host order
  std::string_view payloadType = kSdpPayloadType;
  std::string_view payload;

  std::size_t size() const;
  // Writes the datagram; 0 when the buffer is too small.
  std::size_t build(uint8_t* buffer, std::size_t capacity) const;
  // False for anything this side does not accept (IPv6, authenticated, truncated,
  // unterminated payload type, empty announcement, deletion without an "o=" line).
  bool parse(const uint8_t* data, std::size_t length);
  // The announcement's SDP, or for an SDP deletion its "o=" line.
  std::string_view content() const;

 private:
  std::string_view deletedOrigin_;
};

}  // namespace sap
