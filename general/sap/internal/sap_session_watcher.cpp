/*
 * Parses each datagram, lets Accept() decide under the lock, keeps a copy of the accepted content
 * and then calls the matching hook. The hooks run after the lock is released, so they may call
 * lastPayload(), which takes the same non-recursive mutex.
 */
#include "general/sap/internal/sap_session_watcher.h"

#include <chrono>

namespace sap {

void SessionWatcher::onPacket(const uint8_t* data, size_t size) {
  Packet packet;
  if (!packet.parse(data, size)) return;
  const std::string_view name = sdpSessionName(packet.content());
  {
    std::lock_guard lock(mutex_);
    if (!Accept(packet, name)) return;
    // Copied because the packet only views the datagram's bytes.
    last_.assign(packet.content());
  }
  if (name_.empty() || name == name_) {
    onAnnounce(packet);
  } else {
    onDelete(packet);
  }
}

// The caller holds mutex_. Announcement hashes 1, 1, 2 from one origin give pass, drop, pass;
// deletions skip the hash test and need only the origin to match.
bool SessionWatcher::Accept(const Packet& packet, std::string_view name) {
  if (!packet.deletion && (name.empty() || (!name_.empty() && name != name_))) return false;
  if (!haveFirst_) {
    haveFirst_ = true;
    hash_ = packet.hash;
    origin_ = packet.origin;
    first_.notify_all();
    return true;
  }
  if (packet.origin != origin_) return false;
  if (packet.deletion) return true;
  if (packet.hash == hash_) return false;
  hash_ = packet.hash;
  return true;
}

bool SessionWatcher::waitFirst(double seconds) {
  std::unique_lock lock(mutex_);
  // The predicate covers a datagram accepted before the call as well as spurious wakeups.
  return first_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return haveFirst_; });
}

std::string SessionWatcher::lastPayload() {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace sap
