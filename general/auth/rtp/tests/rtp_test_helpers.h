// A test receiver for RTP and RTCP on 127.0.0.1, its packets parsed and written as pcap.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class AU_RTPScheduler;

namespace rtptest {

constexpr uint32_t kLoopback = 0x7F000001;

struct RtpPacket {
  uint8_t version;
  bool marker;
  uint8_t payloadType;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  std::vector<uint8_t> payload;
};

struct Datagram {
  bool rtcp;
  uint16_t fromPort;
  double seconds;  // arrival, from the receiver's creation
  std::vector<uint8_t> bytes;
};

bool ParseRtp(const std::vector<uint8_t>& bytes, RtpPacket* packet);

// One RTCP packet of a compound: its type, count field and body after the first word.
struct RtcpPart {
  uint8_t type;
  uint8_t count;
  std::vector<uint8_t> body;
};
// False when the compound's lengths do not add up.
bool SplitRtcp(const std::vector<uint8_t>& bytes, std::vector<RtcpPart>* parts);

uint32_t Read32(const uint8_t* p);

class Receiver {
 public:
  // Binds an even port and the next one on 127.0.0.1.
  Receiver();
  ~Receiver();
  uint16_t port() const { return port_; }
  // Reads until done() or the time is up; answers done().
  bool receive(const std::function<bool()>& done, double seconds);
  std::vector<RtpPacket> rtpPackets() const;
  std::vector<Datagram> datagrams;
  // Everything received, as IPv4/UDP records of a pcap file.
  void writePcap(const std::string& path) const;

 private:
  int rtp_ = -1;
  int rtcp_ = -1;
  uint16_t port_ = 0;
  double start_ = 0;
};

// A free even local port whose next port is free too (both probed on 127.0.0.1).
uint16_t FreePortPair();
// n such ports, all different.
std::vector<uint16_t> DistinctPorts(size_t n);

// Bytes waiting in the receive queue of the UDP socket bound to the port (-1 when none is).
long QueuedBytes(uint16_t port);
// Whether some socket holds the UDP port already.
bool PortTaken(uint16_t port);
// Whether a socket of another process holds the UDP port.
bool HeldElsewhere(uint16_t port);
// Polls done until it answers true, up to a limit only a hang reaches; its last answer.
bool Await(const std::function<bool()>& done);
// Before a goodbye, which ends a receiver's input: waits until the scheduler has sent every
// packet and the receiver has read them from each of its ports.
void AwaitReceived(AU_RTPScheduler& scheduler, const std::vector<uint16_t>& ports);

// Runs a shell command on a thread of its own; Join answers what it printed.
class Background {
 public:
  explicit Background(const std::string& command);
  ~Background();
  bool Ended() const { return ended_; }
  std::string Join();

 private:
  int status_ = -1;
  std::string output_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// ffmpeg receiving on ports that it holds, each with the next one (its RTCP port):
// command(ports) writes the description of those ports and answers the command line (empty
// when that failed). Ports probed free may be taken by another program
// before ffmpeg binds them: ffmpeg then ends at once with "bind failed", and it starts again
// on ports chosen anew, up to ten times. The first try is on `first`.
struct Receiving {
  std::vector<uint16_t> ports;
  std::unique_ptr<Background> ffmpeg;
};
void StartReceiving(const std::vector<uint16_t>& first,
                    const std::function<std::string(const std::vector<uint16_t>&)>& command,
                    Receiving* r);

}  // namespace rtptest
