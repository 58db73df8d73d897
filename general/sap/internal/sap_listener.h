// Hears SAP announcements on a group (or from one unicast address) on a thread of its
// own, keeps the list of sessions heard and tells its clients about each datagram and
// each change of the list. Datagrams come from anyone: whatever does not parse is
// dropped, and no datagram or receive error ends the listening.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "general/os/os_socket.h"
#include "general/os/os_sync.h"
#include "general/sap/internal/sap_announcements.h"

namespace sap {

inline constexpr const char* kDefaultGroup = "224.2.127.254";
inline constexpr uint16_t kPort = 9875;
inline constexpr size_t kMaxAddressLength = 511;
inline constexpr uint64_t kPurgeEveryMs = 10000;

// What a listener tells its clients; called on the listener's thread under its mutex.
class Client {
 public:
  virtual ~Client() = default;
  // Every datagram received, raw.
  virtual void onPacket(const uint8_t* /*data*/, size_t /*size*/) {}
  // After the list was purged.
  virtual void onPurged() {}
  virtual void onAnnouncementsChanged(size_t /*count*/) {}
};

class Listener {
 public:
  // address: a group or a unicast sender; null for the default group. *result is 0 or
  // 1015 (address too long) or the resolution's socket code.
  Listener(const char* address, int* result, Client* firstClient = nullptr);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void setPort(uint16_t port) { port_ = port; }
  // A non-zero address (host order) is taken; 0 chooses the first interface that is not
  // the loopback.
  void setInterface(uint32_t address);

  int start();  // 0 at once when running
  void stop();
  void addClient(Client* client);
  void removeClient(Client* client);
  size_t count();

  // One received datagram, as the thread handles it; heardMs is when it arrived.
  void handle(const uint8_t* data, size_t size, uint64_t heardMs);
  // The purge the thread runs every ten seconds.
  void purge(uint64_t nowMs);

 private:
  static void Run(void* self);
  void Loop();
  int JoinGroup();

  AnnouncementList list_;
  OS_Socket* sock_ = nullptr;
  OS_Thread* thread_ = nullptr;
  std::recursive_mutex mutex_;
  std::atomic<bool> stopped_ = true;
  uint32_t interface_ = 0;
  uint16_t port_ = kPort;
  std::string address_;
  uint32_t resolved_ = 0;
  bool multicast_ = false;
  std::vector<Client*> clients_;
  uint64_t nextPurgeMs_;
};

// The first interface address (host order) that is neither 0 nor the loopback; 0 none.
uint32_t FirstInterface();

// The listener every broadcaster on the default group shares, made and started on first
// use; null (with *result 1013) when it cannot be.
Listener* AcquireSharedListener(int* result);
void ReleaseSharedListener();

}  // namespace sap
