/*
 * Gives RTP tests a loopback peer: probed port pairs, a receiver that records datagrams with
 * arrival times, parsers for the recorded bytes and a pcap writer for outside decoders. A Receiver
 * holds an even RTP port and the odd RTCP port above it; receive() appends to datagrams, which
 * rtpPackets() and writePcap() then read. For receivers in other processes, the code reads the
 * kernel's UDP table to learn who holds a port and how much is unread. StartReceiving builds on
 * that, running a command in a Background thread and waiting until its ports are bound.
 */
#include "general/auth/rtp/tests/rtp_test_helpers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "general/auth/rtp/internal/au_rtp_scheduler.h"
#include "general/os/tests/os_test_helpers.h"

namespace rtptest {

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns -1 when the bind fails, with the descriptor already closed. Port 0 lets the kernel
// choose a port.
int BindUdp(uint16_t port) {
  int handle = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  address.sin_port = htons(port);
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(handle);
    return -1;
  }
  // Asks for 4 MiB so that a burst can wait in the kernel while the test is not reading. The
  // kernel may grant less, and the result is not checked.
  int big = 4 << 20;
  setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  return handle;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Writes byte by byte, so the pcap fields come out little-endian whatever the host's byte order.
void Put32Little(std::ofstream& out, uint32_t v) {
  char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                   static_cast<char>(v >> 24)};
  out.write(bytes, 4);
}

}  // namespace

uint32_t Read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Takes only the fixed 12-byte header off. The version is stored, not checked, and CSRC entries or
// an extension would stay at the front of the payload.
bool ParseRtp(const std::vector<uint8_t>& bytes, RtpPacket* packet) {
  if (bytes.size() < 12) {
    return false;
  }
  packet->version = bytes[0] >> 6;
  packet->marker = (bytes[1] & 0x80) != 0;
  packet->payloadType = bytes[1] & 0x7F;
  packet->sequence = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
  packet->timestamp = Read32(&bytes[4]);
  packet->ssrc = Read32(&bytes[8]);
  packet->payload.assign(bytes.begin() + 12, bytes.end());
  return true;
}

// Empty input succeeds with no parts. On failure, the parts split off before the bad one stay in
// the output.
bool SplitRtcp(const std::vector<uint8_t>& bytes, std::vector<RtcpPart>* parts) {
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    // The length field counts 32-bit words less one: a field of 6 gives 6 * 4 + 4 = 28 bytes, of
    // which 24 are body.
    size_t length = (size_t{bytes[at + 2]} << 8 | bytes[at + 3]) * 4 + 4;
    if ((bytes[at] >> 6) != 2 || at + length > bytes.size()) {
      return false;
    }
    parts->push_back({bytes[at + 1], static_cast<uint8_t>(bytes[at] & 0x1F),
                      std::vector<uint8_t>(bytes.begin() + at + 4, bytes.begin() + at + length)});
    at += length;
  }
  // One to three bytes left over end the loop but fail here.
  return at == bytes.size();
}

// The kernel hands out ephemeral ports at random, so parallel test programs rarely meet.
uint16_t FreePortPair() {
  // Clearing the low bit makes the port even: a suggested 40001 becomes 40000, and then 40000 and
  // 40001 are both tried. Both are closed before returning, so another process can still take them
  // and callers must be ready to retry their own bind. Zero means that no pair was found.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int any = BindUdp(0);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    getsockname(any, reinterpret_cast<sockaddr*>(&bound), &size);
    close(any);
    uint16_t port = ntohs(bound.sin_port) & 0xFFFE;
    int first = BindUdp(port);
    int second = first >= 0 ? BindUdp(port + 1) : -1;
    if (first >= 0) close(first);
    if (second >= 0) close(second);
    if (first >= 0 && second >= 0) {
      return port;
    }
  }
  return 0;
}

// Each port is even and stands for itself and the next one, so distinct values also mean pairs
// that do not overlap.
std::vector<uint16_t> DistinctPorts(size_t n) {
  std::vector<uint16_t> ports;
  while (ports.size() < n) {
    const uint16_t port = FreePortPair();
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

Receiver::Receiver() : start_(Now()) {
  for (int attempt = 0; attempt < 50 && rtcp_ < 0; ++attempt) {
    port_ = FreePortPair();
    rtp_ = BindUdp(port_);
    rtcp_ = rtp_ >= 0 ? BindUdp(port_ + 1) : -1;
    // The RTP socket is given up when its partner cannot be bound, so the next attempt starts with
    // a new pair.
    if (rtcp_ < 0 && rtp_ >= 0) {
      close(rtp_);
    }
  }
}

Receiver::~Receiver() {
  close(rtp_);
  close(rtcp_);
}

// Datagrams add up over successive calls. The condition is tested between rounds, and one round
// can add a datagram from each socket; a condition that stays false collects for the whole time.
bool Receiver::receive(const std::function<bool()>& done, double seconds) {
  double end = Now() + seconds;
  while (!done() && Now() < end) {
    pollfd fds[2] = {{rtp_, POLLIN, 0}, {rtcp_, POLLIN, 0}};
    // The 20 ms limit brings the loop back to the deadline even when nothing arrives.
    if (poll(fds, 2, 20) <= 0) {
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      std::vector<uint8_t> buffer(65536);
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t count = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &size);
      if (count >= 0) {
        buffer.resize(static_cast<size_t>(count));
        datagrams.push_back({i == 1, ntohs(from.sin_port), Now() - start_, std::move(buffer)});
      }
    }
  }
  return done();
}

std::vector<RtpPacket> Receiver::rtpPackets() const {
  std::vector<RtpPacket> packets;
  for (const Datagram& d : datagrams) {
    RtpPacket packet;
    if (!d.rtcp && ParseRtp(d.bytes, &packet)) {
      packets.push_back(std::move(packet));
    }
  }
  return packets;
}

void Receiver::writePcap(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  for (uint32_t word : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 101u}) {  // raw IPv4
    if (word == 0x00040002u) {  // version 2.4 as two 16-bit fields
      const char version[4] = {2, 0, 4, 0};
      out.write(version, 4);
    } else {
      Put32Little(out, word);
    }
  }
  for (const Datagram& d : datagrams) {
    std::vector<uint8_t> packet;
    // 20 bytes of IPv4 header and 8 of UDP: a 16-byte datagram gives a total of 44 and a UDP
    // length of 24.
    uint32_t total = 28 + static_cast<uint32_t>(d.bytes.size());
    packet = {0x45, 0};
    Put16(packet, total);
    Put16(packet, 0);
    Put16(packet, 0x4000);
    packet.push_back(64);
    packet.push_back(17);
    Put16(packet, 0);  // checksum filled below
    for (int i = 0; i < 2; ++i) {
      Put16(packet, kLoopback >> 16);
      Put16(packet, kLoopback & 0xFFFF);
    }
    // The ones' complement sum of the ten header words, taken while the checksum field is still
    // zero. Carries are folded back in before the result is inverted.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += packet[i] << 8 | packet[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    packet[10] = static_cast<uint8_t>(~sum >> 8);
    packet[11] = static_cast<uint8_t>(~sum);
    Put16(packet, d.fromPort);
    Put16(packet, d.rtcp ? port_ + 1 : port_);
    Put16(packet, total - 20);
    Put16(packet, 0);  // no UDP checksum
    packet.insert(packet.end(), d.bytes.begin(), d.bytes.end());
    // Record times count from the receiver's construction, not from 1970.
    auto micros = static_cast<uint64_t>(d.seconds * 1e6);
    Put32Little(out, static_cast<uint32_t>(micros / 1000000));
    Put32Little(out, static_cast<uint32_t>(micros % 1000000));
    Put32Little(out, total);
    Put32Little(out, total);
    out.write(reinterpret_cast<const char*>(packet.data()), packet.size());
  }
}

namespace {

// The kernel's lines of the UDP sockets bound to the port: their receive queues and inodes.
struct UdpSocket {
  long queued;
  std::string inode;
};

std::vector<UdpSocket> UdpSockets(uint16_t port) {
  std::vector<UdpSocket> sockets;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // Addresses and queues are hexadecimal pairs split by a colon: a local port of 9C40 is 40000,
    // and the receive queue is the second half of its pair.
    if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) == port)
      sockets.push_back({std::stol(queues.substr(queues.find(':') + 1), nullptr, 16), inode});
  }
  return sockets;
}

}  // namespace

// Returns -1 when no socket has the port, which differs from 0 for a bound socket with nothing
// unread.
long QueuedBytes(uint16_t port) {
  const std::vector<UdpSocket> sockets = UdpSockets(port);
  return sockets.empty() ? -1 : sockets.front().queued;
}

bool HeldElsewhere(uint16_t port) {
  for (const UdpSocket& socket : UdpSockets(port)) {
    // A descriptor in /proc/self/fd that is a socket links to this name, so an inode without such
    // a link belongs to another process.
    const std::string name = "socket:[" + socket.inode + "]";
    bool ours = false;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      // The error_code form yields an empty path instead of throwing if a descriptor has gone by
      // the time it is read.
      ours = ours || std::filesystem::read_symlink(fd.path(), error).string() == name;
    }
    if (!ours) return true;
  }
  return false;
}

bool PortTaken(uint16_t port) {
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The address stays zero, meaning all interfaces, so a socket bound to loopback alone also makes
  // this bind fail.
  address.sin_port = htons(port);
  bool taken = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
  close(probe);
  return taken;
}

void AwaitReceived(AU_RTPScheduler& scheduler, const std::vector<uint16_t>& ports) {
  // Draining comes first: an empty receive queue proves little while the scheduler may still have
  // packets to send. A port that is no longer bound counts as read.
  EXPECT_TRUE(Await([&] { return scheduler.drain(); })) << "the scheduler did not drain";
  for (uint16_t port : ports)
    EXPECT_TRUE(Await([&] { return QueuedBytes(port) <= 0; })) << "port " << port << " unread";
}

bool Await(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Background::Background(const std::string& command)
    : thread_([this, command] {
        output_ = ostest::RunCommand(command + " 2>&1", &status_);
        // Set last, after the output and status are stored.
        ended_ = true;
      }) {}

Background::~Background() {
  if (thread_.joinable()) thread_.join();  // a failed test's receiver, ended by its time-out
}

// May be called once only, since joining a thread twice throws. The destructor then finds nothing
// to join.
std::string Background::Join() {
  thread_.join();
  return output_;
}

void StartReceiving(const std::vector<uint16_t>& first,
                    const std::function<std::string(const std::vector<uint16_t>&)>& command,
                    Receiving* r) {
  // A probed port can be lost before the command binds it. A command that ends early with "bind
  // failed" is therefore run again on new ports, up to 11 runs in all, and any other early end
  // fails the test. Callers must use r->ports afterwards, as they may differ from the first ones.
  for (int attempt = 0;; ++attempt) {
    r->ports = attempt == 0 ? first : DistinctPorts(first.size());
    const std::string line = command(r->ports);
    ASSERT_FALSE(line.empty());
    r->ffmpeg = std::make_unique<Background>(line);
    ASSERT_TRUE(Await([&] {
      // Both ports of every pair must be held by another process, so packets sent after the return
      // find a bound socket.
      return r->ffmpeg->Ended() || std::all_of(r->ports.begin(), r->ports.end(), [](uint16_t p) {
               return HeldElsewhere(p) && HeldElsewhere(uint16_t(p + 1));
             });
    })) << "ffmpeg did not bind its ports";
    if (!r->ffmpeg->Ended()) return;
    const std::string log = r->ffmpeg->Join();
    ASSERT_NE(log.find("bind failed"), std::string::npos) << log;
    ASSERT_LT(attempt, 10) << log;
  }
}

}  // namespace rtptest
