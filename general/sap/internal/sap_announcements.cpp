/*
 * Keeps the announcements heard so far: update adds, refreshes, replaces or removes a record, and
 * purge drops those gone quiet. Within one origin an equal hash marks a repeat, while a new hash
 * with a known session id replaces the old text. Both methods return true only for a change in the
 * list, which a repeat is not.
 */
#include "general/sap/internal/sap_announcements.h"

#include <algorithm>
#include <charconv>

namespace sap {

namespace {

constexpr uint64_t kMinHeardGapMs = 100;

// The result points into text and lives no longer than it. CRLF leaves an empty piece between
// lines, which is skipped.
std::string_view firstLineStartingWith(std::string_view text, char c) {
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && line.front() == c) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

std::optional<int64_t> sdpSessionId(std::string_view sdp) {
  std::string_view line = firstLineStartingWith(sdp, 'o');
  const auto space = line.find_first_of(" \t");
  if (space == std::string_view::npos) return std::nullopt;
  line.remove_prefix(space);
  // The min turns npos into the full length, so a line ending in blanks becomes empty and fails to
  // parse.
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  int64_t id = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), id);
  if (ec != std::errc()) return std::nullopt;
  return id;
}

std::string_view sdpSessionName(std::string_view sdp) {
  const std::string_view line = firstLineStartingWith(sdp, 's');
  return line.starts_with("s=") ? line.substr(2) : std::string_view();
}

bool AnnouncementList::update(const Packet& packet, uint64_t nowMs) {
  if (packet.deletion) {
    const auto it = std::find_if(records_.begin(), records_.end(), [&](const Record& r) {
      return r.origin == packet.origin && r.hash == packet.hash;
    });
    if (it == records_.end()) return false;
    records_.erase(it);
    return true;
  }
  const auto id = sdpSessionId(packet.payload);
  for (Record& r : records_) {
    if (r.origin != packet.origin) continue;
    if (r.hash == packet.hash) {
      // Repeats at 0, 5000 and 5050 ms leave the interval at 5000.
      if (nowMs - r.heardMs >= kMinHeardGapMs) r.intervalMs = nowMs - r.heardMs;
      r.heardMs = nowMs;
      return false;
    }
    // Without the first test, two texts lacking an id would compare equal.
    if (id && id == sdpSessionId(r.payload)) {
      r.hash = packet.hash;
      r.payload.assign(packet.payload);
      r.heardMs = nowMs;
      return true;
    }
  }
  records_.push_back({packet.origin, packet.hash, std::string(packet.payload), nowMs, 0});
  return true;
}

bool AnnouncementList::purge(uint64_t nowMs) {
  const auto before = records_.size();
  std::erase_if(records_, [&](const Record& r) { return nowMs - r.heardMs > kPurgeAgeMs; });
  return records_.size() != before;
}

}  // namespace sap
