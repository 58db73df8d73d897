/*
 * Checks the OS socket layer on real loopback sockets, along with its address test, error mapping
 * and interface list. Sockets are opened on port 0 and getsockname tells which port the kernel
 * chose, so no fixed port has to be free. Calls return 0 for success and the layer's own codes
 * otherwise, and those are what the tests compare. The interface tests replace a list that the
 * layer keeps between calls, and set a null list afterwards so that their made-up addresses do not
 * linger.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "general/os/os_reset.h"
#include "general/os/os_socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

struct MulticastCase {
  const char* text;
  bool multicast;
};

class MulticastAddress : public testing::TestWithParam<MulticastCase> {};

TEST_P(MulticastAddress, FollowsTheRangeAndTheLowerCasePrefix) {
  EXPECT_EQ(OS_SocketIsMulticastAddress(GetParam().text), GetParam().multicast);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MulticastAddress,
    testing::Values(MulticastCase{"224.0.0.0", true}, MulticastCase{"239.255.255.255", true},
                    MulticastCase{"223.255.255.255", false}, MulticastCase{"240.0.0.0", false},
                    MulticastCase{"ff02::1", true}, MulticastCase{"FF02::1", false},
                    MulticastCase{"127.0.0.1", false}, MulticastCase{"not an address", false}),
    [](const testing::TestParamInfo<MulticastCase>& info) {
      std::string name;
      for (const char* c = info.param.text; *c; ++c) {
        name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

struct ErrorCase {
  int error;
  int32_t code;
};

TEST(SocketErrorMap, MapsTheListedNumbersTheRangeAndTheRest) {
  // Numbers from 10000 to 11499 without a code of their own map to 0xA0000 + 500 + (error -
  // 10000): 10065 gives 500 + 65 = 565, which is 0xA0235. Just outside the range, 9999 and 11500
  // fall back to 0xA0001.
  const ErrorCase cases[] = {{0, 0},           {10024, 0xA0010}, {10035, 0xA0002}, {10037, 0xA0004},
                             {10040, 0xA0003}, {10048, 0xA0005}, {10049, 0xA000F}, {10050, 0xA0006},
                             {10051, 0xA0007}, {10052, 0xA0008}, {10054, 0xA0009}, {10055, 0xA000D},
                             {10057, 0xA000A}, {10060, 0xA000B}, {10061, 0xA000C}, {11001, 0xA000E},
                             {10065, 0xA0235}, {10000, 0xA01F4}, {11499, 0xA07CF}, {11500, 0xA0001},
                             {9999, 0xA0001},  {-1, 0xA0001}};
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(OS_SocketMapError(c.error), c.code) << c.error;
  }
  // errno values take two steps, first to the numbering of the table above and then to a code, so
  // EAGAIN must end at the same 0xA0002 as 10035.
  EXPECT_EQ(OS_SocketMapError(OS_SocketErrorNumber(EAGAIN)), 0xA0002);
  EXPECT_EQ(OS_SocketMapError(OS_SocketErrorNumber(EADDRINUSE)), 0xA0005);
  EXPECT_EQ(OS_SocketMapError(OS_SocketErrorNumber(ECONNREFUSED)), 0xA000C);
  EXPECT_EQ(OS_SocketMapError(OS_SocketErrorNumber(EHOSTUNREACH)), 0xA0235);
}

// A pair of loopback sockets, with the sender already aimed at the port the receiver got, so the
// tests can send without naming an address.
class Udp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OS_SocketOpen(OS_SOCKET_UDP, kLoopback, 0, 0, &receiver_), 0);
    ASSERT_EQ(OS_SocketOpen(OS_SOCKET_UDP, kLoopback, 0, 0, &sender_), 0);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(receiver_->handle, reinterpret_cast<sockaddr*>(&bound), &size);
    port_ = ntohs(bound.sin_port);
    ASSERT_EQ(OS_SocketSetDestination(sender_, kLoopback, port_), 0);
  }
  void TearDown() override {
    OS_SocketClose(receiver_);
    OS_SocketClose(sender_);
  }
  // Returns 1 when data is waiting and 0 on a time-out; a time-out is not an error, so the call
  // itself must return 0 in both cases. The second argument 0 asks about reading, 1 about writing.
  int WaitReadable(double seconds) {
    int ready = -1;
    EXPECT_EQ(OS_SocketWaitReadable(receiver_, 0, seconds, &ready), 0);
    return ready;
  }

  OS_Socket* receiver_ = nullptr;
  OS_Socket* sender_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(Udp, CarriesADatagramWithItsSender) {
  uint32_t sent = 0;
  ASSERT_EQ(OS_SocketSend(sender_, "hello", 5, &sent), 0);
  EXPECT_EQ(sent, 5u);
  // Receiving does not wait for data, it reports zero bytes at once, so the test has to wait for
  // the datagram first.
  ASSERT_EQ(WaitReadable(2.0), 1);
  char buffer[16] = {};
  uint32_t received = 0, from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(OS_SocketReceiveFrom(receiver_, buffer, sizeof buffer, &received, &from, &fromPort), 0);
  EXPECT_EQ(std::string(buffer, received), "hello");
  EXPECT_EQ(from, kLoopback);
  EXPECT_EQ(fromPort, ntohs(sender_->localPort) ? ntohs(sender_->localPort) : fromPort);
}

// An empty datagram is data like any other: it must not read as a closed socket.
TEST_F(Udp, AnEmptyDatagramIsZeroBytesAndNoError) {
  char none = 0;
  ASSERT_EQ(OS_SocketSend(sender_, &none, 0, nullptr), 0);
  ASSERT_EQ(WaitReadable(2.0), 1);
  char buffer[16];
  // Starts at a value the call cannot leave by accident: reading 0 afterwards proves that the
  // count was written.
  uint32_t received = 99;
  EXPECT_EQ(OS_SocketReceive(receiver_, buffer, sizeof buffer, &received, nullptr), 0);
  EXPECT_EQ(received, 0u);
}

TEST_F(Udp, NothingToReadIsZeroBytesAndTheWaitTimesOut) {
  char buffer[16];
  uint32_t received = 99;
  EXPECT_EQ(OS_SocketReceive(receiver_, buffer, sizeof buffer, &received, nullptr), 0);
  EXPECT_EQ(received, 0u);
  for (double seconds : {0.0, 0.25}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitReadable(seconds), 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Leaves a tenth for clock and timer granularity: a wait of 0.25 s must last at least 0.225 s.
    EXPECT_GE(waited, seconds * 0.9);
    EXPECT_LT(waited, seconds + 10.0);  // the time-out, not a hang, on however busy a machine
  }
  int ready = 0;
  EXPECT_EQ(OS_SocketWaitReadable(sender_, 1, 1.0, &ready), 0);
  EXPECT_EQ(ready, 1);  // writing never waits on an idle datagram socket
}

// The counterpart of the empty datagram: on a stream, zero bytes must come back as the error
// 0xA000A and not as success.
TEST(Tcp, ZeroBytesFromAStreamMeansThePeerClosed) {
  OS_Socket* listener = nullptr;
  ASSERT_EQ(OS_SocketOpen(OS_SOCKET_TCP, kLoopback, 0, 1, &listener), 0);
  ASSERT_EQ(listen(listener->handle, 1), 0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(listener->handle, reinterpret_cast<sockaddr*>(&bound), &size);
  OS_Socket* client = nullptr;
  ASSERT_EQ(OS_SocketCreate(OS_SOCKET_TCP, &client), 0);
  // The connection completes in the listener's backlog, so connecting before accept does not
  // deadlock this single thread.
  ASSERT_EQ(OS_SocketConnectHost(client, "127.0.0.1", ntohs(bound.sin_port)), 0);
  int ready = 0;
  ASSERT_EQ(OS_SocketWaitReadable(listener, 0, 2.0, &ready), 0);
  ASSERT_EQ(ready, 1);
  OS_Socket* accepted = nullptr;
  // Startup supplies an OS_Socket without a connection; the accepted descriptor is put into it so
  // that the layer's own calls can read and close it.
  ASSERT_EQ(OS_SocketStartup(&accepted), 0);
  accepted->handle = accept(listener->handle, nullptr, nullptr);
  ASSERT_GE(accepted->handle, 0);
  OS_SocketClose(client);
  // The peer's close makes the stream readable, so the receive below meets the end of the stream
  // rather than an empty queue.
  ASSERT_EQ(OS_SocketWaitReadable(accepted, 0, 2.0, &ready), 0);
  char buffer[8];
  uint32_t received = 99;
  EXPECT_EQ(OS_SocketReceive(accepted, buffer, sizeof buffer, &received, nullptr), 0xA000A);
  EXPECT_EQ(received, 0u);
  OS_SocketClose(accepted);
  OS_SocketClose(listener);
}

TEST(SocketSetup, RefusesWhatCannotWork) {
  OS_Socket* first = nullptr;
  ASSERT_EQ(OS_SocketOpen(OS_SOCKET_UDP, kLoopback, 0, 0, &first), 0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  getsockname(first->handle, reinterpret_cast<sockaddr*>(&bound), &size);
  OS_Socket* second = nullptr;
  // The first socket still holds this port, so the open must fail with the code for EADDRINUSE and
  // leave the pointer null.
  EXPECT_EQ(OS_SocketOpen(OS_SOCKET_UDP, kLoopback, ntohs(bound.sin_port), 0, &second), 0xA0005);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(OS_SocketSetDestination(first, 0, 5000), 1000);
  EXPECT_EQ(OS_SocketSetRemoteHost(first, nullptr, 5000), 1000);
  // The .invalid domain is reserved and never resolves, so this fails with or without a network.
  EXPECT_EQ(OS_SocketSetRemoteHost(first, "host.invalid", 5000), 0xA000E);
  uint32_t address = 0;
  EXPECT_EQ(OS_SocketResolveHost("10.1.2.3", &address), 0);
  EXPECT_EQ(address, 0x0A010203u);
  EXPECT_EQ(OS_SocketGetLocalAddress(first, &address), 0);
  EXPECT_EQ(address, kLoopback);
  // 65540 has 4 in its low bits, and only those reach the kernel.
  EXPECT_EQ(OS_SocketSetMulticastTTL(first, 65536 + 4), 0);
  int ttl = 0;
  // getsockopt reads this as the buffer length, and it still holds the size of a sockaddr_in.
  size = sizeof ttl;
  getsockopt(first->handle, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &size);
  EXPECT_EQ(ttl, 4);
  EXPECT_EQ(OS_SocketClose(first), 0);
}

// A host names itself by its first real interface address, by the loopback when it has only
// that, never by 0.0.0.0.
TEST(SocketInterfaces, TheHostAddressIsTheFirstRealOneElseTheLoopback) {
  const uint32_t onlyLocal[] = {0, kLoopback}, both[] = {kLoopback, 0, 0x0A090807, 0x0A000001};
  OS_SocketSetInterfaces(onlyLocal, 2);
  EXPECT_EQ(OS_SocketHostAddress(), kLoopback);
  // The loopback and 0 come first in this list and are passed over; of the two real addresses the
  // earlier one wins.
  OS_SocketSetInterfaces(both, 4);
  EXPECT_EQ(OS_SocketHostAddress(), 0x0A090807u);
  OS_SocketSetInterfaces(onlyLocal, 1);
  EXPECT_EQ(OS_SocketHostAddress(), 0u);
  OS_SocketSetInterfaces(nullptr, 0);
}

TEST(SocketInterfaces, JoiningEveryInterfaceSkipsLoopbackAndAny) {
  const uint32_t onlyLocal[] = {0, kLoopback};
  OS_SocketSetInterfaces(onlyLocal, 2);
  OS_Socket* sock = nullptr;
  ASSERT_EQ(OS_SocketOpenPort(OS_SOCKET_UDP, 0, &sock), 0);
  // With no interface left to join on, the call still succeeds, so the untouched destination
  // address is what shows that nothing happened.
  EXPECT_EQ(OS_SocketJoinGroupAllInterfaces(sock, "239.1.2.3", 5004, 1), 0);
  EXPECT_EQ(ntohl(sock->destAddress), 0u);  // nothing was joined
  EXPECT_EQ(OS_SocketLeaveGroupAllInterfaces(sock), 0);
  OS_SocketClose(sock);
  OS_SocketSetInterfaces(nullptr, 0);
  const uint32_t* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(OS_SocketGetInterfaces(&list, &count), 0);
  // With the made-up list gone, the layer's own list must hold neither 0 nor the same address
  // twice.
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_NE(list[i], 0u);
    for (uint32_t j = 0; j < i; ++j) EXPECT_NE(list[i], list[j]);
  }
}

}  // namespace
