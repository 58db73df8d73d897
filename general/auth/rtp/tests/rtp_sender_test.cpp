#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "general/auth/rtp/internal/rtp_sender.h"
#include "general/auth/rtp/tests/rtp_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"

namespace {

using rtptest::kLoopback;

// The stream's media time whenever a report is sent.
int64_t ReportTime(void*, int64_t) { return 12345; }

// A sender bound on the first free even port from a free pair.
int CreateOnFreePort(RTP_Sender& sender, RTP_Sender::ReportTimeCallback callback, void* context) {
  int result = -1;
  for (int attempt = 0; attempt < 20 && result != 0; ++attempt) {
    result = sender.create(rtptest::FreePortPair(), kLoopback, callback, context);
  }
  return result;
}

TEST(RtpSender, RefusesBadPortsSizesAndUseBeforeCreate) {
  RTP_Sender sender;
  char byte = 0;
  EXPECT_EQ(sender.send(&byte, 1, 96, false), RTP_ERR_NOT_CREATED);
  EXPECT_EQ(sender.processRTCP(), RTP_ERR_NOT_CREATED);
  EXPECT_EQ(sender.create(10445, kLoopback, nullptr, nullptr), RTP_ERR_PORTBASE_NOT_EVEN);
  EXPECT_EQ(sender.setMaxPacketSize(299), RTP_ERR_PACKET_SIZE_TOO_SMALL);
  EXPECT_EQ(sender.setMaxPacketSize(65536), RTP_ERR_PACKET_SIZE_TOO_LARGE);
  EXPECT_EQ(sender.setMaxPacketSize(300), 0);
  ASSERT_EQ(CreateOnFreePort(sender, nullptr, nullptr), 0);
  EXPECT_EQ(sender.create(sender.localPort(), kLoopback, nullptr, nullptr),
            RTP_ERR_ALREADY_CREATED);
  RTP_Sender second;
  EXPECT_EQ(second.create(sender.localPort(), kLoopback, nullptr, nullptr),
            RTP_ERR_CANT_BIND_SOCKET);
  std::string big(300 - 12 + 1, 'x');
  EXPECT_EQ(sender.addDestination(kLoopback, 9), 0);
  EXPECT_EQ(sender.send(big.data(), static_cast<uint32_t>(big.size()), 96, false),
            RTP_ERR_DATA_TOO_LARGE);
  EXPECT_EQ(sender.send(big.data(), static_cast<uint32_t>(big.size() - 1), 96, false), 0);
}

// A report just after the first packet, headers of every packet, then the closing
// report: SR pairing its send time with the callback's media time, the counts, SDES with a
// CNAME, BYE; tshark decodes the capture without complaint.
TEST(RtpSender, SendsHeadersAndAGoodbyeReportThatTsharkDecodes) {
  rtptest::Receiver receiver;
  ASSERT_NE(receiver.port(), 0);
  uint32_t ssrc = 0, origin = 0;
  uint16_t senderPort = 0;
  {
    RTP_Sender sender;
    ASSERT_EQ(CreateOnFreePort(sender, ReportTime, nullptr), 0);
    ASSERT_EQ(sender.addDestination(kLoopback, receiver.port()), 0);
    ssrc = sender.ssrc();
    origin = sender.timestampOrigin();
    senderPort = sender.localPort();
    for (uint32_t i = 0; i < 5; ++i) {
      sender.incrementTimestamp(i == 0 ? 0 : 3000);
      uint8_t payload[4] = {1, 2, 3, static_cast<uint8_t>(i)};
      ASSERT_EQ(sender.send(payload, sizeof payload, 96, i == 4), 0);
      ASSERT_EQ(sender.processRTCP(), 0);
    }
  }
  ASSERT_TRUE(receiver.receive([&] { return receiver.datagrams.size() >= 7; }, 5.0));
  std::vector<rtptest::RtpPacket> packets = receiver.rtpPackets();
  ASSERT_EQ(packets.size(), 5u);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].version, 2);
    EXPECT_EQ(packets[i].payloadType, 96);
    EXPECT_EQ(packets[i].marker, i == 4);
    EXPECT_EQ(packets[i].ssrc, ssrc);
    EXPECT_EQ(packets[i].timestamp, origin + 3000 * static_cast<uint32_t>(i));
    EXPECT_EQ(static_cast<uint16_t>(packets[i].sequence - packets[0].sequence), i);
    EXPECT_EQ(packets[i].payload[3], i);
  }
  const rtptest::Datagram* report = nullptr;
  for (const rtptest::Datagram& d : receiver.datagrams) {
    if (d.rtcp) report = &d;
  }
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->fromPort, senderPort + 1);
  std::vector<rtptest::RtcpPart> parts;
  ASSERT_TRUE(rtptest::SplitRtcp(report->bytes, &parts));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].type, 200);
  ASSERT_EQ(parts[0].body.size(), 24u);
  EXPECT_EQ(rtptest::Read32(&parts[0].body[0]), ssrc);
  EXPECT_EQ(rtptest::Read32(&parts[0].body[12]), origin + 12345);
  EXPECT_EQ(rtptest::Read32(&parts[0].body[16]), 5u);
  EXPECT_EQ(rtptest::Read32(&parts[0].body[20]), 20u);
  EXPECT_EQ(parts[1].type, 202);
  EXPECT_EQ(parts[1].body[4], 1);  // CNAME
  EXPECT_EQ(parts[2].type, 203);
  EXPECT_EQ(rtptest::Read32(&parts[2].body[0]), ssrc);

  ostest::TempFolder folder;
  std::string pcap = folder.File("sender.pcap");
  receiver.writePcap(pcap);
  int status = -1;
  std::string port = std::to_string(receiver.port());
  std::string text = ostest::RunCommand(
      "timeout 60 tshark -r " + pcap + " -d udp.port==" + port +
          ",rtp -d udp.port==" + std::to_string(receiver.port() + 1) + ",rtcp -V 2>&1",
      &status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  EXPECT_EQ(text.find("Expert Info (Warning"), std::string::npos) << text;
  EXPECT_NE(text.find("Sender Report"), std::string::npos) << text;
  EXPECT_NE(text.find("Source description"), std::string::npos) << text;
  EXPECT_NE(text.find("Goodbye"), std::string::npos) << text;
  EXPECT_NE(text.find("Real-Time Transport Protocol"), std::string::npos) << text;
}

// A mapping of 90 kHz ticks from a time of day 10 s before the test, and a reading of a
// report's NTP time in microseconds since 1970.
int64_t gMappingOriginUs = 0;
int64_t MappedTicks(void*, int64_t timeOfDayUs) {
  return (timeOfDayUs - gMappingOriginUs) * 90000 / 1000000;
}
int64_t ReportedUs(const uint8_t* ntp) {
  const int64_t seconds = int64_t(rtptest::Read32(ntp)) - 2208988800LL;
  return seconds * 1000000 + ((uint64_t(rtptest::Read32(ntp + 4)) * 1000000 + (1u << 31)) >> 32);
}

int64_t TimeOfDayUs() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return int64_t{now.tv_sec} * 1000000 + now.tv_usec;
}

// A first packet that goes out 5 ms after its media time: the report that goes with it states,
// as every report, the time it was sent and the media time the mapping gives that moment, not
// the packet's.
TEST(RtpSender, FirstPacketsReportStatesItsOwnSendTime) {
  gMappingOriginUs = TimeOfDayUs() - 10000000;
  rtptest::Receiver receiver;
  RTP_Sender sender;
  ASSERT_EQ(CreateOnFreePort(sender, MappedTicks, nullptr), 0);
  sender.setTimestampUnit(1.0 / 90000);
  ASSERT_EQ(sender.addDestination(kLoopback, receiver.port()), 0);
  const uint32_t late = uint32_t(MappedTicks(nullptr, gMappingOriginUs + 10000000) - 450);
  sender.incrementTimestamp(late);
  uint8_t payload[8] = {};
  const int64_t before = TimeOfDayUs();
  ASSERT_EQ(sender.send(payload, sizeof payload, 96, true), 0);
  const int64_t after = TimeOfDayUs();
  ASSERT_TRUE(receiver.receive([&] { return receiver.datagrams.size() >= 2; }, 5.0));
  const auto report = std::find_if(receiver.datagrams.begin(), receiver.datagrams.end(),
                                   [](const rtptest::Datagram& d) { return d.rtcp; });
  ASSERT_NE(report, receiver.datagrams.end());
  std::vector<rtptest::RtcpPart> parts;
  ASSERT_TRUE(rtptest::SplitRtcp(report->bytes, &parts));
  ASSERT_EQ(parts[0].type, 200);
  const int64_t stated = ReportedUs(&parts[0].body[4]);
  EXPECT_GE(stated, before - 1);
  EXPECT_LE(stated, after + 1);
  // One tick of rounding between the stated microseconds and the mapping.
  const uint32_t mapped = sender.timestampOrigin() + uint32_t(MappedTicks(nullptr, stated));
  EXPECT_LE(std::abs(int32_t(rtptest::Read32(&parts[0].body[12]) - mapped)), 1);
}

// Sends a packet every 25 ms, each followed by a hold of the reports when `holding`, until the
// second report: its arrival, seconds after the first packet.
double SecondReportAt(bool holding) {
  rtptest::Receiver receiver;
  RTP_Sender sender;
  EXPECT_EQ(CreateOnFreePort(sender, nullptr, nullptr), 0);
  EXPECT_EQ(sender.addDestination(kLoopback, receiver.port()), 0);
  uint8_t payload[8] = {};
  auto reports = [&] {
    return std::count_if(receiver.datagrams.begin(), receiver.datagrams.end(),
                         [](const rtptest::Datagram& d) { return d.rtcp; });
  };
  while (reports() < 2 && receiver.datagrams.size() < 800) {
    EXPECT_EQ(sender.send(payload, sizeof payload, 97, true), 0);
    if (holding) sender.holdReport();
    EXPECT_EQ(sender.processRTCP(), 0);
    receiver.receive([] { return false; }, 0.025);
  }
  EXPECT_EQ(reports(), 2);
  double at = 0;
  for (const rtptest::Datagram& d : receiver.datagrams) {
    if (d.rtcp) at = d.seconds;
  }
  return at;
}

// After the report that goes with the first packet, the next comes after 2.5 s randomised by 0.5
// to 1.5 and compensated by e - 3/2.
TEST(RtpSender, ReportsOnItsOwnAfterTheRandomisedFirstInterval) {
  const double at = SecondReportAt(false);
  EXPECT_GE(at, 2.5 * 0.5 / 1.21828 - 0.05);
  EXPECT_LE(at, 2.5 * 1.5 / 1.21828 + 0.5);
}

// A stream that keeps catching up after stalls holds its reports, but none longer than one
// interval (5 s) past its due time: the second report, due 1.03-3.08 s after the first, comes
// 5 s later.
TEST(RtpSender, AHeldReportWaitsAtMostOneIntervalPastItsTime) {
  const double at = SecondReportAt(true);
  EXPECT_GE(at, 2.5 * 0.5 / 1.21828 + 5 - 0.05);
  EXPECT_LE(at, 2.5 * 1.5 / 1.21828 + 5 + 0.5);
}

}  // namespace
