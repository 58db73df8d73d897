/*
 * Runs a receive loop on its own thread that hands datagrams to handle(), which passes them raw to
 * the clients and then updates the announcement list; the same loop calls purge() at intervals.
 * mutex_ guards the list and the clients, but not the socket or the thread, which belong to
 * start() and stop(). Port and interface are read when the socket is opened, so they must be set
 * before start(). The functions at the end hand out one reference-counted listener on the default
 * group.
 */
#include "general/sap/internal/sap_listener.h"

#include <algorithm>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_time.h"
#include "general/sap/internal/sap_socket.h"

namespace sap {

namespace {

constexpr int kBufferBytes = 128000;
// Also bounds how long Loop() takes to notice stopped_ while nothing arrives.
constexpr double kWaitSeconds = 0.02;
constexpr int kGroupTtl = 255;
constexpr uint32_t kLoopback = 0x7F000001;

Listener* shared = nullptr;
int sharedUsers = 0;

}  // namespace

uint32_t FirstInterface() {
  const uint32_t* list = nullptr;
  uint32_t count = 0;
  if (OS_SocketGetInterfaces(&list, &count) != OS_OK) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (list[i] != 0 && list[i] != kLoopback) return list[i];
  }
  return 0;
}

Listener::Listener(const char* address, int* result, Client* firstClient)
    : address_(address ? address : kDefaultGroup), nextPurgeMs_(OS_GetTime() + kPurgeEveryMs) {
  *result = OS_OK;
  if (address_.size() > kMaxAddressLength) {
    *result = OS_ERR_OUT_OF_BOUNDS;
    return;
  }
  *result = OS_SocketResolveHost(address_.c_str(), &resolved_);
  multicast_ = OS_SocketIsMulticastAddress(address_.c_str());
  setInterface(0);
  if (firstClient) clients_.push_back(firstClient);
}

Listener::~Listener() { stop(); }

void Listener::setInterface(uint32_t address) { interface_ = address ? address : FirstInterface(); }

// A failure after the open closes the socket and nulls *sock, so a caller's own cleanup cannot
// close it a second time.
int OpenSocket(bool multicast, uint32_t interfaceAddress, uint16_t port, uint32_t destination,
               uint16_t destinationPort, OS_Socket** sock) {
  int rc = OS_SocketOpen(OS_SOCKET_UDP, multicast ? 0 : interfaceAddress, port, 1, sock);
  if (rc == OS_OK) rc = OS_SocketSetDestination(*sock, destination, destinationPort);
  if (rc == OS_OK) rc = OS_SocketSetReceiveBufferSize(*sock, kBufferBytes);
  if (rc != OS_OK && *sock) {
    OS_SocketClose(*sock);
    *sock = nullptr;
  }
  return rc;
}

int Listener::start() {
  if (!stopped_) return OS_OK;
  int rc = OpenSocket(multicast_, interface_, port_, resolved_, port_, &sock_);
  if (rc == OS_OK && multicast_) rc = JoinGroup();
  if (rc != OS_OK) {
    // Still set only when the join failed; OpenSocket() nulls it on its own failures.
    if (sock_) OS_SocketClose(sock_);
    sock_ = nullptr;
    return rc;
  }
  // Cleared before the thread exists, since Loop() returns as soon as it sees stopped_ set.
  stopped_ = false;
  thread_ = OS_ThreadCreate(&Listener::Run, this, kPriority);
  if (thread_ == nullptr) {
    stop();
    return OS_ERR_MEMORY;
  }
  return OS_OK;
}

// Every interface but the loopback; a host whose only interface is the loopback joins
// there, or it would hear nothing.
int Listener::JoinGroup() {
  if (FirstInterface() != 0)
    return OS_SocketJoinGroupAllInterfaces(sock_, address_.c_str(), port_, kGroupTtl);
  return OS_SocketJoinGroup(sock_, address_.c_str(), port_, kGroupTtl);
}

void Listener::stop() {
  stopped_ = true;
  // stopped_ is already set here so that Loop() can end. The socket is closed after this call
  // because Loop() uses sock_ without a lock.
  if (thread_) OS_ThreadDestroy(thread_);
  thread_ = nullptr;
  if (sock_ == nullptr) return;
  if (multicast_) OS_SocketLeaveGroupAllInterfaces(sock_);
  OS_SocketClose(sock_);
  sock_ = nullptr;
}

// A late client is brought up to date: each session in the list is rebuilt as an announcement
// datagram and passed to onPacket(), here on the caller's thread. A client already registered gets
// no second replay.
void Listener::addClient(Client* client) {
  std::lock_guard lock(mutex_);
  if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return;
  clients_.push_back(client);
  uint8_t datagram[kDatagramSize];
  for (const AnnouncementList::Record& r : list_.records()) {
    Packet p;
    p.hash = r.hash;
    p.origin = r.origin;
    p.payload = r.payload;
    const size_t size = p.build(datagram, sizeof datagram);
    if (size) client->onPacket(datagram, size);
  }
}

void Listener::removeClient(Client* client) {
  std::lock_guard lock(mutex_);
  std::erase(clients_, client);
}

size_t Listener::count() {
  std::lock_guard lock(mutex_);
  return list_.count();
}

// Clients see the datagram before it is parsed, so they also get those that are dropped here.
// onAnnouncementsChanged() follows only when update() reports a change, not for a mere refresh.
// Callbacks must not add or remove clients, since the loops are walking clients_.
void Listener::handle(const uint8_t* data, size_t size, uint64_t heardMs) {
  std::lock_guard lock(mutex_);
  for (Client* c : clients_) c->onPacket(data, size);
  Packet packet;
  if (!packet.parse(data, size) || !list_.update(packet, heardMs)) return;
  for (Client* c : clients_) c->onAnnouncementsChanged(list_.count());
}

void Listener::purge(uint64_t nowMs) {
  std::lock_guard lock(mutex_);
  const bool changed = list_.purge(nowMs);
  // onPurged() goes out on every purge, even one that dropped nothing.
  for (Client* c : clients_) {
    c->onPurged();
    if (changed) c->onAnnouncementsChanged(list_.count());
  }
}

void Listener::Run(void* self) { static_cast<Listener*>(self)->Loop(); }

void Listener::Loop() {
  uint8_t datagram[kDatagramSize];
  while (!stopped_) {
    int ready = 0;
    if (OS_SocketWaitReadable(sock_, 0, kWaitSeconds, &ready) == OS_OK && ready) {
      uint32_t received = 0, from = 0;
      uint16_t fromPort = 0;
      const int rc =
          OS_SocketReceiveFrom(sock_, datagram, sizeof datagram, &received, &from, &fromPort);
      if (rc != OS_OK) {
        OS_DebugWarning(kCategory, __FILE__, __LINE__, "SAP receive failed (%d); listening on", rc);
      } else if (multicast_ || from == resolved_) {
        // On a group any sender gets this far; with a unicast address only datagrams from
        // resolved_ do.
        handle(datagram, received, OS_GetTime());
      }
    }
    const uint64_t now = OS_GetTime();
    // Checked on every turn, with or without a datagram, so neither silence nor steady traffic
    // holds up the purge.
    if (now > nextPurgeMs_) {
      purge(now);
      nextPurgeMs_ = now + kPurgeEveryMs;
    }
  }
}

Listener* AcquireSharedListener(int* result) {
  if (shared == nullptr) {
    shared = new Listener(kDefaultGroup, result);
    if (*result == OS_OK) *result = shared->start();
    if (*result != OS_OK) {
      delete shared;
      shared = nullptr;
      *result = OS_ERR_NULL_POINTER;
      return nullptr;
    }
  }
  // Counted only on success, so a failed acquire must not be paired with a release.
  ++sharedUsers;
  *result = OS_OK;
  return shared;
}

void ReleaseSharedListener() {
  // With two users the first release takes the count from 2 to 1 and keeps the listener; the
  // second reaches 0 and deletes it, which stops its thread.
  if (shared == nullptr || --sharedUsers > 0) return;
  delete shared;
  shared = nullptr;
}

}  // namespace sap
