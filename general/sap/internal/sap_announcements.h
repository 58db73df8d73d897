#pragma once
// The SAP announcements a listener has heard, keyed by origin and message hash.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "general/sap/internal/sap_packet.h"

namespace sap {

inline constexpr uint64_t kPurgeAgeMs = 3600000;

// The session id of an SDP text: the number after the user name of its "o=" line.
std::optional<int64_t> sdpSessionId(std::string_view sdp);
// The text after "s=" on the first line that starts with 's'; empty when there is none.
std::string_view sdpSessionName(std::string_view sdp);

class AnnouncementList {
 public:
  struct Record {
    uint32_t origin;
    uint16_t hash;
    std::string payload;
    uint64_t heardMs;
    uint64_t intervalMs;
  };

  // Applies a parsed datagram heard at nowMs; true when the list changed.
  bool update(const Packet& packet, uint64_t nowMs);
  // Drops what was not heard for an hour; true when something went.
  bool purge(uint64_t nowMs);
  std::size_t count() const { return records_.size(); }
  const std::vector<Record>& records() const { return records_; }

 private:
  std::vector<Record> records_;
};

}  // namespace sap
