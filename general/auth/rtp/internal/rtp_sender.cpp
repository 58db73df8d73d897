/*
 * Sends one media stream as RTP packets over a UDP socket and describes it with RTCP reports over
 * a second socket on the next port. create opens both sockets and addDestination aims them; after
 * that, send stamps and counts packets, and buildReport turns those counts into a sender report.
 * The time stamp moves between sends through incrementTimestamp, so packets of one unit share it.
 * No timer runs here: after the report that follows the first packet, periodic ones depend on the
 * caller polling processRTCP. No lock is taken, so calls on one sender must not overlap.
 */
#include "general/auth/rtp/internal/rtp_sender.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "general/auth/rtp/internal/rtp_bytes.h"
#include "general/os/os_time.h"

namespace {

constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kMinPacketSize = 300;
constexpr uint32_t kMaxPacketSize = 65535;
constexpr uint8_t kSenderReport = 200;
constexpr uint8_t kSourceDescription = 202;
constexpr uint8_t kGoodbye = 203;
constexpr double kReportInterval = 5.0;  // RFC 3550's minimum
constexpr uint64_t kReportIntervalMs = static_cast<uint64_t>(kReportInterval * 1000);
constexpr double kCompensation = 1.21828;          // e - 3/2, RFC 3550 6.3.1
constexpr uint64_t kNtpEpochOffset = 2208988800u;  // seconds from 1900 to 1970

// First word of an RTCP packet: version 2, count, type and length in words minus one.
void PutRtcpHeader(uint8_t* p, uint8_t count, uint8_t type, uint32_t bytes) {
  // The count shares its byte with the version, and bytes must be a multiple of 4: a 28-byte
  // sender report is 7 words and states 6.
  p[0] = static_cast<uint8_t>(0x80 | count);
  p[1] = type;
  RTP_Put16(p + 2, bytes / 4 - 1);
}

}  // namespace

RTP_Sender::RTP_Sender() : random_(std::random_device{}()) {
  // timestampOrigin_ stays fixed while timestamp_ advances from it, so reports can add the
  // callback's ticks to the same random base that the packets use.
  ssrc_ = random_();
  sequence_ = static_cast<uint16_t>(random_());
  timestampOrigin_ = random_();
  timestamp_ = timestampOrigin_;
  char host[64] = "localhost";
  // The last byte of host stays zero from the initialiser, so a name cut at 63 characters is still
  // terminated. With the prefix that makes at most 67 characters, which fit cname_ and the
  // one-byte SDES length.
  gethostname(host, sizeof host - 1);
  snprintf(cname_, sizeof cname_, "kr4@%s", host);
}

RTP_Sender::~RTP_Sender() {
  // The BYE needs the RTCP socket, so it goes out before the sockets are closed, and without a
  // destination it is skipped.
  if (rtp_ != nullptr && hasDestination_) {
    sendReport(true);
  }
  if (rtp_ != nullptr) {
    OS_SocketClose(rtp_);
  }
  if (rtcp_ != nullptr) {
    OS_SocketClose(rtcp_);
  }
}

int RTP_Sender::create(uint16_t localPort, uint32_t localAddress, ReportTimeCallback callback,
                       void* context) {
  if (rtp_ != nullptr) {
    return RTP_ERR_ALREADY_CREATED;
  }
  if (localPort % 2 != 0) {
    return RTP_ERR_PORTBASE_NOT_EVEN;
  }
  if (OS_SocketOpen(OS_SOCKET_UDP, localAddress, localPort, 0, &rtp_) != 0) {
    return RTP_ERR_CANT_BIND_SOCKET;
  }
  if (OS_SocketOpen(OS_SOCKET_UDP, localAddress, static_cast<uint16_t>(localPort + 1), 0, &rtcp_) !=
      0) {
    // Half a pair is of no use. Resetting rtp_ makes the other methods answer "not created" again
    // and lets create be retried with another port.
    OS_SocketClose(rtp_);
    rtp_ = nullptr;
    return RTP_ERR_CANT_BIND_SOCKET;
  }
  localPort_ = localPort;
  localAddress_ = localAddress;
  callback_ = callback;
  context_ = context;
  // The first report goes out after half the interval (RFC 3550 6.2).
  scheduleReport(kReportInterval / 2);
  return 0;
}

int RTP_Sender::setMaxPacketSize(uint32_t bytes) {
  if (bytes < kMinPacketSize) {
    return RTP_ERR_PACKET_SIZE_TOO_SMALL;
  }
  // The upper limit is also the size of the stack buffer in send. The lower one leaves ample room
  // for a report: with the longest CNAME and a BYE it takes 28 + 80 + 8 = 116 bytes.
  if (bytes > kMaxPacketSize) {
    return RTP_ERR_PACKET_SIZE_TOO_LARGE;
  }
  maxPacketSize_ = bytes;
  return 0;
}

int RTP_Sender::setMulticastTTL(uint8_t ttl) {
  if (rtp_ == nullptr) {
    return RTP_ERR_NOT_CREATED;
  }
  // Kept because joinGroup passes it on, so a TTL meant for the group has to be set before
  // joining.
  ttl_ = ttl;
  bool set = OS_SocketSetMulticastTTL(rtp_, ttl) == 0 && OS_SocketSetMulticastTTL(rtcp_, ttl) == 0;
  return set ? 0 : RTP_ERR_CANT_SET_TTL;
}

int RTP_Sender::joinGroup(uint32_t group) {
  if (rtp_ == nullptr) {
    return RTP_ERR_NOT_CREATED;
  }
  bool joined = OS_SocketJoinGroupAddress(rtp_, group, localPort_, ttl_, localAddress_) == 0 &&
                OS_SocketJoinGroupAddress(rtcp_, group, localPort_ + 1, ttl_, localAddress_) == 0;
  return joined ? 0 : RTP_ERR_CANT_JOIN_GROUP;
}

int RTP_Sender::addDestination(uint32_t address, uint16_t port) {
  if (rtp_ == nullptr) {
    return RTP_ERR_NOT_CREATED;
  }
  if (OS_SocketSetDestination(rtp_, address, port) != 0 ||
      OS_SocketSetDestination(rtcp_, address, static_cast<uint16_t>(port + 1)) != 0) {
    return RTP_ERR_SOCKETS_NOT_OPEN;
  }
  hasDestination_ = true;
  return 0;
}

int RTP_Sender::send(const void* data, uint32_t length, uint8_t payloadType, bool marker) {
  if (rtp_ == nullptr) {
    return RTP_ERR_NOT_CREATED;
  }
  if (length + kHeaderBytes > maxPacketSize_) {
    return RTP_ERR_DATA_TOO_LARGE;
  }
  uint8_t packet[kMaxPacketSize];
  packet[0] = 0x80;
  // The marker is the top bit above a 7-bit payload type: type 96 with the marker gives 0xE0.
  packet[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  RTP_Put16(packet + 2, sequence_);
  RTP_Put32(packet + 4, timestamp_);
  RTP_Put32(packet + 8, ssrc_);
  memcpy(packet + kHeaderBytes, data, length);
  uint32_t sent = 0;
  if (int32_t failed = OS_SocketSend(rtp_, packet, length + kHeaderBytes, &sent)) {
    lastSocketError_ = failed;
    return RTP_ERR_SOCKETS_NOT_OPEN;
  }
  // The state moves only after a successful send, so a failed packet leaves no gap in the sequence
  // and is not reported as sent. The sequence number wraps from 65535 to 0, and the octet count
  // leaves out the RTP header.
  ++sequence_;
  ++packetsSent_;
  octetsSent_ += length;
  // A report right after the first packet lets a receiver place the stream on the session's
  // time line from its start (one that knows no packet of the stream yet may set a report
  // aside). The next report still comes after the first interval, half the regular one
  // (RFC 3550 6.2).
  if (packetsSent_ == 1 && hasDestination_) {
    // The result of this report is ignored, since the media packet itself has already gone out.
    scheduleReport(kReportInterval / 2);
    sendReport(false);
  }
  return 0;
}

int RTP_Sender::processRTCP() {
  if (rtcp_ == nullptr) {
    return RTP_ERR_NOT_CREATED;
  }
  drainIncoming();
  const uint64_t now = OS_GetTime();
  // The second condition caps the hold. With a report due at 10000 ms and a hold renewed at 12000,
  // heldUntilMs_ is 17000, yet the report goes out from 15000 on.
  const bool held = now < heldUntilMs_ && now < nextReportMs_ + kReportIntervalMs;
  if (now < nextReportMs_ || held || !hasDestination_) {
    return 0;
  }
  // Scheduling comes before sending, so a failed report waits for the next interval instead of
  // being retried on each poll.
  scheduleReport(kReportInterval);
  return sendReport(false);
}

void RTP_Sender::holdReport() { heldUntilMs_ = OS_GetTime() + kReportIntervalMs; }

void RTP_Sender::scheduleReport(double seconds) {
  std::uniform_real_distribution<double> factor(0.5, 1.5);
  // For 5 s the result lies between about 2.05 s (factor 0.5) and 6.16 s (factor 1.5), which keeps
  // senders from reporting in step.
  double interval = seconds * factor(random_) / kCompensation;
  nextReportMs_ = OS_GetTime() + static_cast<uint64_t>(interval * 1000);
}

void RTP_Sender::drainIncoming() {
  uint8_t buffer[2048];
  uint32_t received = 0;
  // The limit of 16 packets a call keeps a steady flow of incoming reports from holding up the
  // caller; what is left waits for the next poll.
  for (int i = 0; i < 16; ++i) {
    int ready = 0;
    if (OS_SocketWaitReadable(rtcp_, 0, 0, &ready) != 0 || ready == 0 ||
        OS_SocketReceive(rtcp_, buffer, sizeof buffer, &received, nullptr) != 0) {
      return;
    }
  }
}

int RTP_Sender::sendReport(bool bye) {
  std::vector<uint8_t> packet(maxPacketSize_);
  uint32_t length = buildReport(packet.data(), bye);
  uint32_t sent = 0;
  return OS_SocketSend(rtcp_, packet.data(), length, &sent) == 0 ? 0 : RTP_ERR_SOCKETS_NOT_OPEN;
}

// Sender report, then SDES with the CNAME, then BYE when asked. Every report states the time
// it is sent and the media time the mapping gives that moment (RFC 3550 6.4.1).
uint32_t RTP_Sender::buildReport(uint8_t* out, bool bye) const {
  timeval now{};
  gettimeofday(&now, nullptr);
  const int64_t atUs = int64_t{now.tv_sec} * 1000000 + now.tv_usec;
  // Without a callback the report falls back to the time stamp the next packet would carry.
  uint32_t timestamp = timestamp_;
  if (callback_ != nullptr) {
    timestamp = timestampOrigin_ + static_cast<uint32_t>(callback_(context_, atUs));
  }
  const int64_t seconds = atUs / 1000000;
  // Microseconds become 1/2^32 second units: 500000 gives 0x80000000. The shift needs 64 bits, as
  // 999999 takes 20 bits by itself.
  uint64_t fraction = (static_cast<uint64_t>(atUs - seconds * 1000000) << 32) / 1000000;
  PutRtcpHeader(out, 0, kSenderReport, 28);
  RTP_Put32(out + 4, ssrc_);
  RTP_Put32(out + 8, static_cast<uint32_t>(seconds + kNtpEpochOffset));
  RTP_Put32(out + 12, static_cast<uint32_t>(fraction));
  RTP_Put32(out + 16, timestamp);
  RTP_Put32(out + 20, packetsSent_);
  RTP_Put32(out + 24, octetsSent_);
  uint8_t* sdes = out + 28;
  uint32_t nameLength = static_cast<uint32_t>(strlen(cname_));
  uint32_t items = 2 + nameLength + 1;  // CNAME item and the END byte
  // The item list is padded to whole words: "kr4@localhost" has 13 characters, so 2 + 13 + 1 = 16
  // bytes and a packet of 24. The memset below supplies both the END byte and the padding.
  uint32_t sdesBytes = 8 + (items + 3) / 4 * 4;
  memset(sdes, 0, sdesBytes);
  PutRtcpHeader(sdes, 1, kSourceDescription, sdesBytes);
  RTP_Put32(sdes + 4, ssrc_);
  sdes[8] = 1;  // CNAME
  sdes[9] = static_cast<uint8_t>(nameLength);
  memcpy(sdes + 10, cname_, nameLength);
  uint32_t length = 28 + sdesBytes;
  if (bye) {
    PutRtcpHeader(out + length, 1, kGoodbye, 8);
    RTP_Put32(out + length + 4, ssrc_);
    length += 8;
  }
  return length;
}
