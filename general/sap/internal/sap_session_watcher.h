// A listener's client that follows one announced session: the first datagram it accepts
// fixes the sender, later ones must come from the same origin, repeats of the same
// announcement are dropped. With a session name it takes only announcements of that
// name and reports deletions of other texts as deletions.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "general/sap/internal/sap_announcements.h"
#include "general/sap/internal/sap_listener.h"

namespace sap {

class SessionWatcher : public Client {
 public:
  explicit SessionWatcher(std::string name = {}) : name_(std::move(name)) {}

  void onPacket(const uint8_t* data, size_t size) override;
  // Waits up to seconds for the first datagram accepted; true when it came.
  bool waitFirst(double seconds);
  std::string lastPayload();

 protected:
  // Called on the listener's thread, after the watcher's own lock was released.
  virtual void onAnnounce(const Packet& /*packet*/) {}
  virtual void onDelete(const Packet& /*packet*/) {}

 private:
  // Whether a parsed datagram passes; keeps the sender of the first one.
  bool Accept(const Packet& packet, std::string_view name);

  std::mutex mutex_;
  std::condition_variable first_;
  std::string name_;
  bool haveFirst_ = false;
  uint16_t hash_ = 0;
  uint32_t origin_ = 0;
  std::string last_;
};

}  // namespace sap
