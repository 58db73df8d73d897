// The SAP broadcaster and listener threads on 127.0.0.1: announcing, replacing and
// deleting a text, the size limit of a text, and a listener that hostile datagrams do
// not stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "general/auth/rtp/tests/rtp_test_helpers.h"
#include "general/os/os_socket.h"
#include "general/sap/sap_broadcaster.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoopback = 0x7F000001;

// Records what the listener hands its clients.
struct Recorder : sap::Client {
  void onPacket(const uint8_t* data, size_t size) override {
    std::lock_guard lock(mutex);
    sap::Packet p;
    if (p.parse(data, size))
      heard.push_back(std::string(p.deletion ? "-" : "+") + std::string(p.content()));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return heard;
  }
  std::mutex mutex;
  std::vector<std::string> heard;
};

std::string Sdp(int version, const std::string& name) {
  return "v=0\r\no=- 77 " + std::to_string(version) + " IN IP4 127.0.0.1\r\ns=" + name +
         "\r\nt=0 0\r\n";
}

Bytes Datagram(uint16_t hash, const std::string& payload, bool deletion = false) {
  sap::Packet p;
  p.deletion = deletion;
  p.hash = hash;
  p.origin = kLoopback;
  p.payload = payload;
  Bytes datagram(p.size());
  EXPECT_EQ(p.build(datagram.data(), datagram.size()), datagram.size());
  return datagram;
}

class SapLoopback : public testing::Test {
 protected:
  void SetUp() override {
    port_ = rtptest::FreePortPair();
    int rc = -1;
    listener_ = std::make_unique<sap::Listener>("127.0.0.1", &rc, &recorder_);
    ASSERT_EQ(rc, 0);
    listener_->setInterface(kLoopback);
    listener_->setPort(port_);
    ASSERT_EQ(listener_->start(), 0);
  }
  std::unique_ptr<sap::Broadcaster> Broadcaster() {
    int rc = -1;
    auto b = std::make_unique<sap::Broadcaster>("127.0.0.1", &rc);
    EXPECT_EQ(rc, 0);
    b->setInterface(kLoopback);
    b->setPorts(0, port_);
    return b;
  }
  uint16_t port_ = 0;
  Recorder recorder_;
  std::unique_ptr<sap::Listener> listener_;
};

TEST_F(SapLoopback, AnnounceReplaceAndDeleteOnStop) {
  auto broadcaster = Broadcaster();
  const std::string first = Sdp(1, "first"), second = Sdp(2, "second");
  ASSERT_EQ(broadcaster->setSDP(first.data(), first.size()), 0);
  ASSERT_EQ(broadcaster->start(), 0);
  ASSERT_TRUE(rtptest::Await([&] { return listener_->count() == 1; }));
  // The same text again changes nothing; a new one deletes the old first.
  ASSERT_EQ(broadcaster->setSDP(first.data(), first.size()), 0);
  ASSERT_EQ(broadcaster->setSDP(second.data(), second.size()), 0);
  ASSERT_TRUE(rtptest::Await([&] {
    const auto heard = recorder_.snapshot();
    return !heard.empty() && heard.back() == "+" + second;
  }));
  const std::vector<std::string> heard = recorder_.snapshot();
  const auto deletion = std::find(heard.begin(), heard.end(), "-o=- 77 1 IN IP4 127.0.0.1");
  ASSERT_NE(deletion, heard.end());
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "-o=- 77 1 IN IP4 127.0.0.1"), 1);
  EXPECT_EQ(std::find(deletion, heard.end(), "+" + first), heard.end());
  EXPECT_EQ(listener_->count(), 1u);
  // Unicast: the broadcaster hears nobody, so its interval stays at the floor.
  EXPECT_EQ(broadcaster->intervalMs(), 300u);
  broadcaster->stop();
  EXPECT_TRUE(rtptest::Await([&] { return listener_->count() == 0; }));
}

TEST_F(SapLoopback, TextsADatagramCannotHoldAreRefused) {
  auto broadcaster = Broadcaster();
  const std::string fits = std::string(2024, 'a'), tooLong = std::string(2025, 'a');
  EXPECT_EQ(broadcaster->setSDP(fits.data(), fits.size()), 0);
  EXPECT_EQ(broadcaster->setSDP(tooLong.data(), tooLong.size()), 1000);
}

// Truncations, random bytes, empty datagrams, an unterminated payload type and a
// deletion without its "o=" line: the listener drops them all and still hears the
// valid announcement that follows.
TEST_F(SapLoopback, HostileDatagramsThenAValidOne) {
  const std::string text = Sdp(1, "valid");
  const Bytes datagram = Datagram(0x1234, text);
  std::vector<Bytes> hostile = {{}, Bytes(datagram.begin(), datagram.begin() + 8 + 15)};
  for (size_t n = 1; n < 8 + 16; ++n)
    hostile.emplace_back(datagram.begin(), datagram.begin() + long(n));
  hostile.push_back(Datagram(0x1234, "v=0\r\ns=x\r\n", true));
  std::mt19937 gen(11);
  for (int i = 0; i < 50; ++i) {
    Bytes random(gen() % 100);
    for (auto& b : random) b = uint8_t(gen());
    hostile.push_back(random);
  }
  OS_Socket* sock = nullptr;
  ASSERT_EQ(OS_SocketOpen(OS_SOCKET_UDP, kLoopback, 0, 0, &sock), 0);
  ASSERT_EQ(OS_SocketSetDestination(sock, kLoopback, port_), 0);
  uint32_t sent = 0;
  for (const Bytes& h : hostile) {
    const uint8_t none = 0;
    OS_SocketSend(sock, h.empty() ? &none : h.data(), uint32_t(h.size()), &sent);
  }
  EXPECT_EQ(OS_SocketSend(sock, datagram.data(), uint32_t(datagram.size()), &sent), 0);
  EXPECT_TRUE(rtptest::Await([&] { return listener_->count() == 1; }));
  OS_SocketClose(sock);
  // The clients got the valid announcement after all the others.
  EXPECT_EQ(recorder_.snapshot().back(), "+" + text);
}

TEST(SapListenerList, PurgeAfterAnHourOnTheListenersClock) {
  int rc = -1;
  Recorder recorder;
  sap::Listener listener("127.0.0.1", &rc, &recorder);
  ASSERT_EQ(rc, 0);
  const Bytes datagram = Datagram(9, Sdp(1, "old"));
  listener.handle(datagram.data(), datagram.size(), 1000);
  EXPECT_EQ(listener.count(), 1u);
  listener.purge(1000 + 3600000);
  EXPECT_EQ(listener.count(), 1u);
  listener.purge(1000 + 3600001);
  EXPECT_EQ(listener.count(), 0u);
}

}  // namespace
