// Announces one SDP text with SAP on a thread of its own, again and again at the
// interval the announcements heard leave it, and sends its deletion when it stops or
// when the text changes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "general/sap/internal/sap_interval.h"
#include "general/sap/internal/sap_listener.h"

namespace sap {

class Broadcaster : public Client {
 public:
  // group: null for the default group, whose shared listener it uses (1013 when there is
  // none); any other address gets a listener of its own. *result is 0 or an error code.
  Broadcaster(const char* group, int* result);
  ~Broadcaster() override;
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // A non-zero address (host order) is taken; 0 chooses the first non-loopback interface.
  void setInterface(uint32_t address);
  void setTTL(uint16_t ttl) { ttl_ = ttl; }
  // The local port the announcements leave from (0: any) and the port they go to.
  void setPorts(uint16_t local, uint16_t destination);
  // Null stops announcing. A new text sends the deletion of the old one first. A text
  // that a datagram cannot hold is refused with 1000.
  int setSDP(const char* text, size_t length);

  int start();
  void stop();
  uint32_t intervalMs();

  void onAnnouncementsChanged(size_t count) override;

 private:
  static void Run(void* self);
  void Loop();
  int Send(bool deletion);
  void SetInterval(uint32_t base);

  std::recursive_mutex mutex_;
  std::mutex waitMutex_;
  std::condition_variable wake_;
  OS_Socket* sock_ = nullptr;
  OS_Thread* thread_ = nullptr;
  std::atomic<bool> stopped_ = true;
  uint16_t ttl_ = 255;
  uint32_t interface_ = 0;
  uint16_t port_ = kPort;
  std::string group_;
  uint16_t destinationPort_ = kPort;
  uint32_t resolved_ = 0;
  bool multicast_ = false;
  uint32_t intervalMs_ = kMinIntervalMs;
  uint16_t hash_ = 0;
  bool announcing_ = false;
  std::string sdp_;
  uint32_t bandwidth_ = kDefaultBandwidth;
  Listener* listener_ = nullptr;
  bool sharedListener_ = false;
};

}  // namespace sap
