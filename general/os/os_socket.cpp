/*
 * Wraps non-blocking IPv4 sockets in a heap record that holds the descriptor and the local and
 * destination addresses. Callers pass addresses and ports in host order, while the record keeps
 * them in network order, so conversions sit at the edges of the functions. A system error goes
 * from errno to a Winsock number and from there to an engine code. Sending and group membership
 * both use the destination stored in the record, so it must be set first. The list of local
 * interfaces is shared by the whole process, filled on first use and guarded by a lock.
 */
#include "general/os/os_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_reset.h"

namespace {

const char* const kCategory = "OS_Socket";
// Winsock numbers, the common form in which this code compares and logs socket errors.
constexpr int kWouldBlock = 10035;
constexpr int kNotConnected = 10057;
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr uint32_t kMaxInterfaces = 64;

// Addresses are in host order without duplicates when read from the system. A true "filled" means
// the list is valid even if it is empty, so the system is not asked again.
struct InterfaceList {
  std::mutex lock;
  bool filled = false;
  uint32_t count = 0;
  uint32_t addresses[kMaxInterfaces];
};

InterfaceList& Interfaces() {
  static InterfaceList list;
  return list;
}

// Call this straight after the failed system call, before anything else can change errno.
int LastError() { return OS_SocketErrorNumber(errno); }

// A null argument is a programming error, reported under the caller's name for it.
bool Missing(const void* pointer, const char* expression) {
  if (pointer != nullptr) {
    return false;
  }
  OS_DebugAssert(__FILE__, __LINE__, expression);
  return true;
}

// Logs the failed call with its socket error and answers the mapped code.
int32_t Fail(const char* what, int error) {
  OS_DebugWarning(kCategory, __FILE__, __LINE__, "%s failed: %d", what, error);
  return OS_SocketMapError(error);
}

// Both arguments must already be in network order; nothing is converted here.
sockaddr_in AddressOf(uint32_t networkAddress, uint16_t networkPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = networkAddress;
  address.sin_port = networkPort;
  return address;
}

int32_t SetOption(OS_Socket* sock, int level, int option, const void* value, socklen_t size,
                  const char* what) {
  if (setsockopt(sock->handle, level, option, value, size) != 0) {
    return Fail(what, LastError());
  }
  return OS_OK;
}

// Adds or drops membership of the group held in the record's destination. The interface comes in
// host order, unlike the stored group; 0 leaves the choice to the kernel.
int32_t Membership(OS_Socket* sock, int option, uint32_t interfaceAddress, const char* what) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = sock->destAddress;
  request.imr_interface.s_addr = htonl(interfaceAddress);
  return SetOption(sock, IPPROTO_IP, option, &request, sizeof request, what);
}

// INADDR_LOOPBACK is a host order constant, so the argument must be in host order too.
bool Usable(uint32_t interfaceAddress) {
  return interfaceAddress != 0 && interfaceAddress != INADDR_LOOPBACK;
}

// Appends to the list, so the count must be 0 on entry; the caller holds the lock.
void FillInterfaces(InterfaceList& list) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) {
    Fail("ioctl(SIOCGIFCONF)", LastError());
    // "filled" stays false here, so the next request reads the interfaces again.
    return;
  }
  for (ifaddrs* entry = all; entry != nullptr && list.count < kMaxInterfaces;
       entry = entry->ifa_next) {
    // getifaddrs can give entries without an address, so the pointer is tested before the family
    // is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    bool known = false;
    // An address found on two interfaces is kept once; otherwise the loop that joins a group on
    // the whole list would join twice on it and fail the second time.
    for (uint32_t i = 0; i < list.count; ++i) {
      known = known || list.addresses[i] == address;
    }
    if (address != 0 && !known) {
      list.addresses[list.count++] = address;
    }
  }
  freeifaddrs(all);
  list.filled = true;
}

}  // namespace

// Maps a Winsock number to an engine code. Numbers with a code of their own come first, then the
// general range, and what is left gets 0xA0001.
int32_t OS_SocketMapError(int socketError) {
  switch (socketError) {
    case 0:
      return OS_OK;
    case 10024:
      return 0xA0010;
    case 10035:
      return 0xA0002;
    case 10037:
      return 0xA0004;
    case 10040:
      return 0xA0003;
    case 10048:
      return 0xA0005;
    case 10049:
      return 0xA000F;
    case 10050:
      return 0xA0006;
    case 10051:
      return 0xA0007;
    case 10052:
      return 0xA0008;
    case 10054:
      return 0xA0009;
    case 10055:
      return 0xA000D;
    case 10057:
      return 0xA000A;
    case 10060:
      return 0xA000B;
    case 10061:
      return 0xA000C;
    case 11001:
      return OS_ERR_SOCKET_HOST_NOT_FOUND;
    default:
      break;
  }
  // For example, 10038 has no case above and becomes 10038 + 645860 = 655898, or 0xA021A, which
  // lies in the socket range of OS_GetErrorText.
  if (socketError >= 10000 && socketError < 11500) {
    return socketError + 645860;
  }
  return 0xA0001;
}

int OS_SocketErrorNumber(int systemErrno) {
  switch (systemErrno) {
    case 0:
      return 0;
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so one case serves both.
    case EAGAIN:
      return kWouldBlock;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return 10054;
    case ENOBUFS:
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return kNotConnected;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    default:
      // An errno without a counterpart passes through unchanged; as a small number it then ends as
      // 0xA0001 in OS_SocketMapError.
      return systemErrno;
  }
}

// Makes an empty record without opening a socket. The caller must set *sock to NULL beforehand: a
// pointer that is not NULL is refused, so a record still in use is not overwritten and lost.
int32_t OS_SocketStartup(OS_Socket** sock) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  if (*sock != nullptr) {
    OS_DebugAssert(__FILE__, __LINE__, "*sockp == NULL");
    return OS_ERR_INTERNAL;
  }
  // Zeroed memory leaves both addresses and ports unset. OS_SocketClose releases it with free, so
  // it has to come from the C allocator.
  auto* record = static_cast<OS_Socket*>(calloc(1, sizeof(OS_Socket)));
  if (record == nullptr) {
    return OS_ERR_MEMORY;
  }
  // 0 is a valid descriptor, so -1 marks a record with nothing to close.
  record->handle = -1;
  *sock = record;
  return OS_OK;
}

// Opens a non-blocking socket, so sends and receives return at once and waiting is left to
// OS_SocketWaitReadable. Types other than OS_SOCKET_TCP give a datagram socket.
int32_t OS_SocketCreate(int type, OS_Socket** sock) {
  int32_t result = OS_SocketStartup(sock);
  if (result != OS_OK) {
    return result;
  }
  int handle = socket(AF_INET, type == OS_SOCKET_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
  (*sock)->handle = handle;
  if (handle < 0) {
    result = Fail("socket()", LastError());
  } else if (fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) | O_NONBLOCK) != 0) {
    result = Fail("ioctl() to make socket non-blocking", LastError());
  }
  // The record exists by now, so a failure must release it and clear the caller's pointer, which
  // would otherwise point to freed memory.
  if (result != OS_OK) {
    OS_SocketClose(*sock);
    *sock = nullptr;
  }
  return result;
}

int32_t OS_SocketOpen(int type, uint32_t address, uint16_t port, int reuse, OS_Socket** sock) {
  int32_t result = OS_SocketCreate(type, sock);
  if (result != OS_OK) {
    return result;
  }
  // Reuse has to be set before the bind, which is the call that checks whether the address is
  // taken.
  result = OS_SocketSetReuse(*sock, reuse);
  if (result == OS_OK) {
    result = OS_SocketBind(*sock, address, port);
  }
  if (result != OS_OK) {
    OS_SocketClose(*sock);
    *sock = nullptr;
  }
  return result;
}

// Address 0 binds to all local interfaces.
int32_t OS_SocketOpenPort(int type, uint16_t port, OS_Socket** sock) {
  return OS_SocketOpen(type, 0, port, 0, sock);
}

// Reuse is a best effort: a refused option is logged but still answers 0, and a later bind shows
// whether it mattered.
int32_t OS_SocketSetReuse(OS_Socket* sock, int reuse) {
  if (Missing(sock, "sock != NULL") || reuse == 0) {
    return OS_OK;
  }
  int on = 1;
  if (setsockopt(sock->handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    OS_DebugWarning(kCategory, __FILE__, __LINE__, "setsockopt() to set reuse address: %d",
                    LastError());
    return OS_OK;
  }
  // An extra whose result is ignored; it is tried after SO_REUSEADDR has succeeded.
  setsockopt(sock->handle, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  return OS_OK;
}

int32_t OS_SocketBind(OS_Socket* sock, uint32_t address, uint16_t port) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  sockaddr_in local = AddressOf(htonl(address), htons(port));
  if (bind(sock->handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    return Fail("bind()", LastError());
  }
  // Stored after a successful bind. OS_SocketJoinGroup and OS_SocketLeaveGroup later take this
  // address as their interface. With port 0 the kernel picks a port, but the record keeps 0.
  sock->localAddress = local.sin_addr.s_addr;
  sock->localPort = local.sin_port;
  return OS_OK;
}

int32_t OS_SocketSetDestination(OS_Socket* sock, uint32_t address, uint16_t port) {
  if (Missing(sock, "sock != NULL") || address == 0) {
    return OS_ERR_INTERNAL;
  }
  sock->destAddress = htonl(address);
  sock->destPort = htons(port);
  return OS_OK;
}

int32_t OS_SocketSetRemoteHost(OS_Socket* sock, const char* hostName, uint16_t port) {
  if (hostName == nullptr) {
    OS_DebugError(kCategory, __FILE__, __LINE__,
                  "Try to connect socket to unspecified remote Host !!!");
    return OS_ERR_INTERNAL;
  }
  uint32_t address = 0;
  int32_t result = OS_SocketResolveHost(hostName, &address);
  return result != OS_OK ? result : OS_SocketSetDestination(sock, address, port);
}

// A result of 0 can mean that the connection is still being made; OS_SocketWaitReadable with mode
// 1 waits until the socket can be written. The destination stays in the record even if the connect
// fails.
int32_t OS_SocketConnect(OS_Socket* sock, uint32_t address, uint16_t port) {
  int32_t result = OS_SocketSetDestination(sock, address, port);
  if (result != OS_OK) {
    return result;
  }
  sockaddr_in remote = AddressOf(sock->destAddress, sock->destPort);
  if (connect(sock->handle, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    // EINPROGRESS maps to 10036 and not to kWouldBlock, so errno is compared as well; the mapping
    // leaves errno untouched.
    int error = LastError();
    // A non-blocking connect reports that it goes on in the background.
    if (error != kWouldBlock && errno != EINPROGRESS) {
      return Fail("connect()", error);
    }
  }
  return OS_OK;
}

int32_t OS_SocketConnectHost(OS_Socket* sock, const char* hostName, uint16_t port) {
  if (Missing(hostName, "remoteHost != NULL")) {
    return OS_ERR_INTERNAL;
  }
  uint32_t address = 0;
  int32_t result = OS_SocketResolveHost(hostName, &address);
  return result != OS_OK ? result : OS_SocketConnect(sock, address, port);
}

// Sends to the stored destination. A full send buffer is no error: the answer is 0 with *sent at
// 0, and a stream may also take part of the data, so callers must check *sent.
int32_t OS_SocketSend(OS_Socket* sock, const void* dataToSend, uint32_t length, uint32_t* sent) {
  if (Missing(sock, "sock != NULL") || Missing(dataToSend, "dataToSend != 0")) {
    return OS_ERR_INTERNAL;
  }
  sockaddr_in remote = AddressOf(sock->destAddress, sock->destPort);
  // Without MSG_NOSIGNAL, writing to a stream whose peer has closed would raise SIGPIPE, which
  // ends the process by default.
  ssize_t count = sendto(sock->handle, dataToSend, length, MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&remote), sizeof remote);
  int32_t result = OS_OK;
  if (count < 0) {
    int error = LastError();
    count = 0;
    result = error == kWouldBlock ? OS_OK : Fail("send()", error);
  }
  if (sent != nullptr) {
    *sent = static_cast<uint32_t>(count);
  }
  return result;
}

int32_t OS_SocketReceive(OS_Socket* sock, void* buffer, uint32_t length, uint32_t* received,
                         uint32_t* fromAddress) {
  return OS_SocketReceiveFrom(sock, buffer, length, received, fromAddress, nullptr);
}

// Three outcomes share a count of 0: nothing has arrived yet and an empty datagram both answer 0,
// while a stream closed by its peer answers the "not connected" code.
int32_t OS_SocketReceiveFrom(OS_Socket* sock, void* buffer, uint32_t length, uint32_t* received,
                             uint32_t* fromAddress, uint16_t* fromPort) {
  if (Missing(sock, "sock != NULL") || Missing(buffer, "buffer != NULL")) {
    return OS_ERR_INTERNAL;
  }
  // Zeroed because a stream receive does not fill in the sender; address and port then come out as
  // 0.
  sockaddr_in from{};
  socklen_t fromSize = sizeof from;
  ssize_t count =
      recvfrom(sock->handle, buffer, length, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
  int32_t result = OS_OK;
  if (count < 0) {
    int error = LastError();
    count = 0;
    if (error != kWouldBlock) {
      OS_DebugWarning("data.socket", __FILE__, __LINE__, "recv() failed: %d", error);
      result = OS_SocketMapError(error);
    }
  } else if (count == 0 && length > 0) {
    // The preset type holds if getsockopt fails, so the empty read then counts as a datagram. A
    // requested length of 0 does not get here, as it reads 0 bytes on an open stream too.
    int type = SOCK_DGRAM;
    socklen_t typeSize = sizeof type;
    getsockopt(sock->handle, SOL_SOCKET, SO_TYPE, &type, &typeSize);
    if (type == SOCK_STREAM) {
      OS_DebugInfo("data.socket", __FILE__, __LINE__, "Socket is now closed");
      result = OS_SocketMapError(kNotConnected);
    }
  }
  if (received != nullptr) {
    *received = static_cast<uint32_t>(count);
  }
  if (fromAddress != nullptr) {
    *fromAddress = ntohl(from.sin_addr.s_addr);
  }
  if (fromPort != nullptr) {
    *fromPort = ntohs(from.sin_port);
  }
  return result;
}

// Waits for readability, or for writability in modes 1 and 2. A negative timeout waits without
// limit, and 0 just looks. Running out of time is not an error: the answer is 0 with *ready at 0.
int32_t OS_SocketWaitReadable(OS_Socket* sock, int mode, double timeoutSeconds, int* ready) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  pollfd entry{sock->handle, static_cast<short>(mode == 1 || mode == 2 ? POLLOUT : POLLIN), 0};
  timespec limit{};
  timespec* wait = nullptr;
  if (timeoutSeconds >= 0) {
    double whole = std::floor(timeoutSeconds);
    limit.tv_sec = static_cast<time_t>(whole);
    // Cut to whole microseconds: 2.5 seconds gives tv_sec 2 and 0.5 * 1e6 * 1000 = 500000000
    // nanoseconds.
    limit.tv_nsec = static_cast<long>((timeoutSeconds - whole) * 1e6) * 1000;
    wait = &limit;
  }
  // The count also covers error and hang-up events, so "ready" can mean that the next call on the
  // socket will report a failure.
  int count = ppoll(&entry, 1, wait, nullptr);
  if (ready != nullptr) {
    *ready = count > 0 ? 1 : 0;
  }
  return count < 0 ? Fail("select()", LastError()) : OS_OK;
}

int32_t OS_SocketSetReceiveBufferSize(OS_Socket* sock, int bytes) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  // The send buffer gets the same size, but its result is ignored; the receive buffer decides the
  // answer.
  setsockopt(sock->handle, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  return SetOption(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes,
                   "setsockopt() to set received buffer size");
}

// Asks the kernel instead of the record, so it also gives the address chosen by a connect. A
// socket bound to all interfaces and not connected gives 0.
int32_t OS_SocketGetLocalAddress(OS_Socket* sock, uint32_t* address) {
  if (Missing(sock, "sock != NULL") || Missing(address, "addrp != NULL")) {
    return OS_ERR_INTERNAL;
  }
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(sock->handle, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    return Fail("getsockname()", LastError());
  }
  *address = ntohl(local.sin_addr.s_addr);
  return OS_OK;
}

int32_t OS_SocketResolveHost(const char* hostName, uint32_t* address) {
  if (Missing(hostName, "hostname != NULL") || Missing(address, "addrp != NULL")) {
    return OS_ERR_INTERNAL;
  }
  in_addr dotted{};
  if (inet_pton(AF_INET, hostName, &dotted) == 1) {
    *address = ntohl(dotted.s_addr);
    return OS_OK;
  }
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast of the result to sockaddr_in valid. The
  // first address found is used.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  int status = getaddrinfo(hostName, nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    // An unknown name gives OS_ERR_SOCKET_HOST_NOT_FOUND; other failures give 11002 + 645860 =
    // 656862.
    int error = status == EAI_NONAME ? kHostNotFound : kTryAgain;
    OS_DebugWarning(kCategory, __FILE__, __LINE__, "gethostbyname(\"%s\") failed: %d", hostName,
                    error);
    return OS_SocketMapError(error);
  }
  *address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return OS_OK;
}

int32_t OS_SocketSetMulticastTTL(OS_Socket* sock, int ttl) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  int value = ttl % 65536;
  return SetOption(sock, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value,
                   "setsockopt() IP_MULTICAST_TTL");
}

int32_t OS_SocketSetMulticastInterface(OS_Socket* sock, uint32_t interfaceAddress) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  in_addr local{htonl(interfaceAddress)};
  return SetOption(sock, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local,
                   "setsockopt() IP_MULTICAST_IF");
}

// The order matters: the destination goes first because Membership reads the group from it, and
// the interface is stored so that OS_SocketLeaveGroup can drop the same membership. If setting the
// TTL fails, the group stays joined.
int32_t OS_SocketJoinGroupAddress(OS_Socket* sock, uint32_t group, uint16_t port, int ttl,
                                  uint32_t interfaceAddress) {
  int32_t result = OS_SocketSetDestination(sock, group, port);
  if (result != OS_OK) {
    return result;
  }
  sock->localAddress = htonl(interfaceAddress);
  if (interfaceAddress != 0) {
    result = OS_SocketSetMulticastInterface(sock, interfaceAddress);
  }
  if (result == OS_OK) {
    result =
        Membership(sock, IP_ADD_MEMBERSHIP, interfaceAddress, "setsockopt() IP_ADD_MEMBERSHIP");
  }
  return result != OS_OK ? result : OS_SocketSetMulticastTTL(sock, ttl);
}

int32_t OS_SocketJoinGroupOnInterface(OS_Socket* sock, const char* groupName, uint16_t port,
                                      int ttl, uint32_t interfaceAddress) {
  uint32_t group = 0;
  int32_t result = OS_SocketResolveHost(groupName, &group);
  return result != OS_OK ? result
                         : OS_SocketJoinGroupAddress(sock, group, port, ttl, interfaceAddress);
}

int32_t OS_SocketJoinGroup(OS_Socket* sock, const char* groupName, uint16_t port, int ttl) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  // The interface is the one from the last bind or join, turned back to host order; 0 lets the
  // kernel choose.
  return OS_SocketJoinGroupOnInterface(sock, groupName, port, ttl, ntohl(sock->localAddress));
}

// Stops at the first failure and keeps the groups joined so far. The record ends up with the last
// interface tried, so leaving them all takes OS_SocketLeaveGroupAllInterfaces. Without a usable
// interface nothing is joined and the answer is still 0.
int32_t OS_SocketJoinGroupAllInterfaces(OS_Socket* sock, const char* groupName, uint16_t port,
                                        int ttl) {
  const uint32_t* list = nullptr;
  uint32_t count = 0;
  int32_t result = OS_SocketGetInterfaces(&list, &count);
  for (uint32_t i = 0; result == OS_OK && i < count; ++i) {
    if (Usable(list[i])) {
      result = OS_SocketJoinGroupOnInterface(sock, groupName, port, ttl, list[i]);
    }
  }
  return result;
}

int32_t OS_SocketLeaveGroupOnInterface(OS_Socket* sock, uint32_t interfaceAddress) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  // The group is read from the stored destination, so a new destination set after the join changes
  // which group is dropped.
  return Membership(sock, IP_DROP_MEMBERSHIP, interfaceAddress, "setsockopt() IP_DROP_MEMBERSHIP");
}

int32_t OS_SocketLeaveGroup(OS_Socket* sock) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  return OS_SocketLeaveGroupOnInterface(sock, ntohl(sock->localAddress));
}

// Walks the same cached list as the join. The first failure ends the loop, and the remaining
// interfaces stay joined.
int32_t OS_SocketLeaveGroupAllInterfaces(OS_Socket* sock) {
  const uint32_t* list = nullptr;
  uint32_t count = 0;
  int32_t result = OS_SocketGetInterfaces(&list, &count);
  for (uint32_t i = 0; result == OS_OK && i < count; ++i) {
    if (Usable(list[i])) {
      result = OS_SocketLeaveGroupOnInterface(sock, list[i]);
    }
  }
  return result;
}

// Hands out a pointer to the shared array, which callers must not free and which they read after
// the lock is released. A failed read still answers 0, with a count of 0. Once filled, the list
// does not follow later interface changes.
int32_t OS_SocketGetInterfaces(const uint32_t** list, uint32_t* count) {
  InterfaceList& interfaces = Interfaces();
  std::lock_guard<std::mutex> hold(interfaces.lock);
  if (!interfaces.filled) {
    FillInterfaces(interfaces);
  }
  *list = interfaces.addresses;
  *count = interfaces.count;
  return OS_OK;
}

// The first address that is neither 0 nor loopback wins; loopback is the fallback, and 0 means
// that neither was found.
uint32_t OS_SocketHostAddress() {
  const uint32_t* list = nullptr;
  uint32_t count = 0;
  OS_SocketGetInterfaces(&list, &count);
  uint32_t loopback = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (Usable(list[i])) return list[i];
    if (list[i] == INADDR_LOOPBACK) loopback = list[i];
  }
  return loopback;
}

void OS_SocketSetInterfaces(const uint32_t* list, uint32_t count) {
  InterfaceList& interfaces = Interfaces();
  std::lock_guard<std::mutex> hold(interfaces.lock);
  interfaces.filled = list != nullptr;
  // A NULL list must set the count to 0, because FillInterfaces appends on the next request.
  // Longer lists are cut to 64 entries.
  interfaces.count = !interfaces.filled ? 0 : count < kMaxInterfaces ? count : kMaxInterfaces;
  if (interfaces.filled) {
    memcpy(interfaces.addresses, list, interfaces.count * sizeof(uint32_t));
  }
}

bool OS_SocketIsMulticastAddress(const char* text) {
  if (text == nullptr) {
    return false;
  }
  // IPv6 multicast addresses begin with "ff"; they are recognised by their text, without parsing.
  if (strncmp(text, "ff", 2) == 0) {
    return true;
  }
  in_addr value{};
  if (inet_pton(AF_INET, text, &value) != 1) {
    return false;
  }
  uint32_t address = ntohl(value.s_addr);
  return address >= 0xE0000000u && address <= 0xEFFFFFFFu;
}

// Frees the record even when closing the descriptor fails, so the caller's pointer is invalid
// after any call with a record and should be cleared, as OS_SocketCreate does.
int32_t OS_SocketClose(OS_Socket* sock) {
  if (Missing(sock, "sock != NULL")) {
    return OS_ERR_INTERNAL;
  }
  int32_t result = OS_OK;
  if (sock->handle >= 0 && close(sock->handle) != 0) {
    int error = LastError();
    if (error != kWouldBlock) {
      result = Fail("socket close", error);
    }
  }
  free(sock);
  return result;
}
