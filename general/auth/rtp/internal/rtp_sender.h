// Our RTP/RTCP sender for one outgoing stream: RTP on an even local port, RTCP on the
// next, one destination. The first packet is followed by a report at once, every later send
// by one when it is due (sender report and CNAME about every 5 s, randomised; held while the
// stream catches up after a stall); incoming reports are
// read and dropped. A BYE goes out when the sender is destroyed. Calls answer 0 or a negative
// library code (the engine numbers them 0xE0000 - code).
#pragma once

#include <cstdint>
#include <random>

#include "general/os/os_socket.h"

enum : int {
  RTP_ERR_MEMORY = -1,
  RTP_ERR_ALREADY_CREATED = -2,
  RTP_ERR_PORTBASE_NOT_EVEN = -3,
  RTP_ERR_CANT_CREATE_SOCKET = -4,
  RTP_ERR_CANT_BIND_SOCKET = -5,
  RTP_ERR_DATA_TOO_LARGE = -11,
  RTP_ERR_SOCKETS_NOT_OPEN = -12,
  RTP_ERR_PACKET_SIZE_TOO_SMALL = -13,
  RTP_ERR_NOT_CREATED = -25,
  RTP_ERR_PACKET_SIZE_TOO_LARGE = -31,
  RTP_ERR_CANT_SET_TTL = -35,
  RTP_ERR_CANT_JOIN_GROUP = -39,
};

class RTP_Sender {
 public:
  // The stream's media time, in ticks after the time stamp origin, at a time of day
  // (microseconds since 1970). Every sender report pairs the moment it is sent with it.
  using ReportTimeCallback = int64_t (*)(void* context, int64_t timeOfDayUs);

  RTP_Sender();
  ~RTP_Sender();
  RTP_Sender(const RTP_Sender&) = delete;
  RTP_Sender& operator=(const RTP_Sender&) = delete;

  int create(uint16_t localPort, uint32_t localAddress, ReportTimeCallback callback, void* context);
  // 300 to 65535 bytes, the RTP header included; RTCP packets obey it too.
  int setMaxPacketSize(uint32_t bytes);
  int setMulticastTTL(uint8_t ttl);
  int joinGroup(uint32_t group);
  int addDestination(uint32_t address, uint16_t port);
  void setTimestampUnit(double seconds) { timestampUnit_ = seconds; }
  // A step back (B-VOPs) comes as its two's complement.
  void incrementTimestamp(uint32_t ticks) { timestamp_ += ticks; }
  int send(const void* data, uint32_t length, uint8_t payloadType, bool marker);
  // The socket layer's code (0xA0000 and up) of the last send that failed, 0 before any.
  int32_t lastSocketError() const { return lastSocketError_; }
  // Sends the compound report when it is due and not held.
  int processRTCP();
  // The stream is catching up after a stall (packets leaving late in a burst): a receiver
  // that times its lip sync from the packets' arrival would take the burst's timing up from a
  // report now. The next report waits one interval after the last such call, but never more
  // than one interval past its due time.
  void holdReport();

  uint32_t ssrc() const { return ssrc_; }
  uint32_t timestampOrigin() const { return timestampOrigin_; }
  uint16_t localPort() const { return localPort_; }

 private:
  int sendReport(bool bye);
  uint32_t buildReport(uint8_t* out, bool bye) const;
  void scheduleReport(double seconds);
  void drainIncoming();

  OS_Socket* rtp_ = nullptr;
  OS_Socket* rtcp_ = nullptr;
  bool hasDestination_ = false;
  uint16_t localPort_ = 0;
  uint32_t localAddress_ = 0;
  uint32_t maxPacketSize_ = 1400;
  uint8_t ttl_ = 1;
  ReportTimeCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::mt19937 random_;
  uint32_t ssrc_;
  uint16_t sequence_;
  uint32_t timestampOrigin_;
  uint32_t timestamp_;
  double timestampUnit_ = 0;
  uint32_t packetsSent_ = 0;
  uint32_t octetsSent_ = 0;
  uint64_t nextReportMs_ = 0;
  uint64_t heldUntilMs_ = 0;
  int32_t lastSocketError_ = 0;
  char cname_[96] = {};
};
