/*
 * Sends the current SDP text from its own thread, waits intervalMs_ and sends again, then sends a
 * deletion as the loop ends. A listener's reports of how many sessions it holds set that interval
 * through onAnnouncementsChanged(). mutex_ guards the text, its hash and the interval, which the
 * sending thread, the listener's thread and callers share. Ports and TTL take effect when the
 * socket is set up, so they must be set before start().
 */
#include "general/sap/sap_broadcaster.h"

#include <chrono>
#include <cstdlib>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_time.h"
#include "general/sap/internal/sap_socket.h"

namespace sap {

namespace {

// Caps each wait, so a notify that arrives between the test of stopped_ and the wait costs at most
// this long.
constexpr auto kWakeEvery = std::chrono::milliseconds(100);

}  // namespace

Broadcaster::Broadcaster(const char* group, int* result) : group_(group ? group : kDefaultGroup) {
  if (group_.size() > kMaxAddressLength) {
    *result = OS_ERR_OUT_OF_BOUNDS;
    return;
  }
  *result = OS_SocketResolveHost(group_.c_str(), &resolved_);
  if (*result != OS_OK) return;
  multicast_ = OS_SocketIsMulticastAddress(group_.c_str());
  setInterface(0);
  if (group_ == kDefaultGroup) {
    listener_ = AcquireSharedListener(result);
    sharedListener_ = listener_ != nullptr;
  } else {
    // Registers this object as the first client; no callback can come until start() starts that
    // listener.
    listener_ = new Listener(group_.c_str(), result, this);
  }
}

Broadcaster::~Broadcaster() {
  stop();
  if (sharedListener_) {
    ReleaseSharedListener();
  } else {
    delete listener_;
  }
}

void Broadcaster::setInterface(uint32_t address) {
  interface_ = address ? address : FirstInterface();
}

void Broadcaster::setPorts(uint16_t local, uint16_t destination) {
  port_ = local;
  destinationPort_ = destination;
  // A shared listener serves other broadcasters too, so its port is left alone.
  if (listener_ && !sharedListener_) listener_->setPort(destination);
}

int Broadcaster::setSDP(const char* text, size_t length) {
  std::lock_guard lock(mutex_);
  if (text == nullptr) {
    announcing_ = false;
    return OS_OK;
  }
  // The limit is 2048 - 24 = 2024 bytes: a text of 2024 just fills a datagram, one of 2025 is
  // refused and the earlier text stays.
  if (length > kMaxSdpLength) {
    OS_DebugWarning(kCategory, __FILE__, __LINE__,
                    "SDP of %zu bytes does not fit a SAP datagram (at most %zu); not announced",
                    length, kMaxSdpLength);
    return OS_ERR_INTERNAL;
  }
  if (sdp_.size() == length && sdp_.compare(0, length, text, length) == 0) return OS_OK;
  // Must run before sdp_ and hash_ change, since Send() builds the deletion from them. A zero hash
  // means the text has not been sent under any hash, so there is nothing to delete.
  if (announcing_ && hash_ != 0 && sock_) Send(true);
  sdp_.assign(text, length);
  hash_ = 0;
  announcing_ = true;
  return OS_OK;
}

int Broadcaster::start() {
  if (!stopped_) return OS_OK;
  int rc = OpenSocket(multicast_, interface_, port_, resolved_, destinationPort_, &sock_);
  if (rc == OS_OK && multicast_)
    rc = OS_SocketJoinGroup(sock_, group_.c_str(), destinationPort_, ttl_);
  if (rc != OS_OK) {
    if (sock_) OS_SocketClose(sock_);
    sock_ = nullptr;
    return rc;
  }
  stopped_ = false;
  thread_ = OS_ThreadCreate(&Broadcaster::Run, this, kPriority);
  if (thread_ == nullptr) {
    stop();
    return OS_ERR_MEMORY;
  }
  // For a unicast destination the listener is not started, so the interval keeps its initial
  // value.
  if (!multicast_) return OS_OK;
  return listener_ ? listener_->start() : int(OS_ERR_NULL_POINTER);
}

void Broadcaster::stop() {
  // Loop() can end by itself after a send error, which leaves stopped_ false; the thread and the
  // socket still have to be released then.
  if (stopped_ && thread_ == nullptr) return;
  stopped_ = true;
  wake_.notify_all();
  // Comes before the socket is closed because Loop() sends its deletion through sock_ last. mutex_
  // is not held here, since that send needs it.
  if (thread_) OS_ThreadDestroy(thread_);
  thread_ = nullptr;
  if (sock_) OS_SocketClose(sock_);
  sock_ = nullptr;
  if (listener_ && !sharedListener_) listener_->stop();
}

uint32_t Broadcaster::intervalMs() {
  std::lock_guard lock(mutex_);
  return intervalMs_;
}

// Arrives under the listener's mutex, so code holding mutex_ must not call into the listener, or
// the two locks could be taken in opposite orders. The new interval counts from the next
// announcement; a wait under way keeps its due time.
void Broadcaster::onAnnouncementsChanged(size_t count) {
  std::lock_guard lock(mutex_);
  SetInterval(baseIntervalMs(count, sdp_.size(), bandwidth_));
}

void Broadcaster::SetInterval(uint32_t base) {
  std::srand(unsigned(OS_GetTime()));
  intervalMs_ = spreadIntervalMs(base, std::rand());
}

// The caller holds mutex_. Having nothing to send counts as success, which keeps Loop() running
// until a text is set. The hash is drawn once and kept for repeats, so receivers can tell a
// refresh from a new text.
int Broadcaster::Send(bool deletion) {
  if (sdp_.empty() || !announcing_ || sock_ == nullptr) return OS_OK;
  if (hash_ == 0) hash_ = uint16_t(OS_Random() * 65535);
  Packet p;
  p.deletion = deletion;
  p.hash = hash_;
  // A host with only the loopback has no other interface to name, yet is the sender.
  p.origin = interface_ != 0 ? interface_ : OS_SocketHostAddress();
  p.payload = sdp_;
  uint8_t datagram[kDatagramSize];
  const size_t size = p.build(datagram, sizeof datagram);
  uint32_t sent = 0;
  const int rc = size ? OS_SocketSend(sock_, datagram, uint32_t(size), &sent) : OS_ERR_INTERNAL;
  // The next announcement draws a new hash, so receivers do not take it for a repeat of the
  // deleted one.
  if (deletion) hash_ = 0;
  return rc;
}

void Broadcaster::Run(void* self) { static_cast<Broadcaster*>(self)->Loop(); }

void Broadcaster::Loop() {
  while (!stopped_) {
    uint64_t due = 0;
    {
      std::lock_guard lock(mutex_);
      if (const int rc = Send(false)) {
        OS_DebugWarning(kCategory, __FILE__, __LINE__, "SAP announcement failed (%d)", rc);
        // A failed send ends the thread after one attempt at a deletion; it does not retry.
        break;
      }
      due = OS_GetTime() + intervalMs_;
    }
    // The condition variable needs a plain std::mutex, and mutex_ is recursive. mutex_ is free
    // during the wait, so setSDP() and the listener's callbacks are not held up.
    std::unique_lock wait(waitMutex_);
    while (!stopped_ && OS_GetTime() < due) wake_.wait_for(wait, kWakeEvery);
  }
  std::lock_guard lock(mutex_);
  Send(true);
}

}  // namespace sap
