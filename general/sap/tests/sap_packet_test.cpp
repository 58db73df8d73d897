/*
 * Checks that packets survive building and parsing, that malformed datagrams are refused, and that
 * the announcement interval comes out as expected. The refusal cases are mostly made by changing
 * or cutting a valid datagram, so each has one known defect. Random input then checks that the
 * parsed content stays within the buffer. The interval tests compare fixed results and the bounds
 * of the random spread.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "general/sap/internal/sap_interval.h"
#include "general/sap/internal/sap_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kSdp = "v=0\r\no=- 123 456 IN IP4 10.0.0.1\r\ns=test\r\nt=0 0\r\n";

// The buffer has exactly size() bytes, so this also checks that size() and build() agree.
Bytes build(const sap::Packet& packet) {
  Bytes out(packet.size());
  EXPECT_EQ(packet.build(out.data(), out.size()), out.size());
  return out;
}

// The payload views the global kSdp, so the packet can be returned and kept.
sap::Packet announcement(bool deletion = false) {
  sap::Packet p;
  p.deletion = deletion;
  p.hash = 0xBEEF;
  p.origin = 0x0A000001;
  p.payload = kSdp;
  return p;
}

TEST(SapPacket, RoundTripAnnouncementAndDeletion) {
  const Bytes datagram = build(announcement());
  EXPECT_EQ(datagram[0], 0x20);
  // Header 8, then the 15 letters of the type and its zero byte.
  EXPECT_EQ(datagram.size(), 8 + 16 + kSdp.size());
  sap::Packet parsed;
  ASSERT_TRUE(parsed.parse(datagram.data(), datagram.size()));
  EXPECT_FALSE(parsed.deletion);
  EXPECT_EQ(parsed.hash, 0xBEEF);
  EXPECT_EQ(parsed.origin, 0x0A000001u);
  EXPECT_EQ(parsed.payloadType, "application/sdp");
  EXPECT_EQ(parsed.content(), kSdp);

  const Bytes deletion = build(announcement(true));
  // Reuses the packet that held the announcement, so values left over from the first parse would
  // show up. The deletion carries the whole SDP, yet content() gives only its "o=" line without
  // the line end.
  ASSERT_TRUE(parsed.parse(deletion.data(), deletion.size()));
  EXPECT_TRUE(parsed.deletion);
  EXPECT_EQ(parsed.content(), "o=- 123 456 IN IP4 10.0.0.1");
}

TEST(SapPacket, PayloadWithoutTypeIsTheWholeRest) {
  // A header written by hand: version 1, no authentication data, hash 0x1234, origin 127.0.0.1.
  // The SDP follows directly, without a type.
  Bytes datagram = {0x20, 0, 0x12, 0x34, 127, 0, 0, 1};
  datagram.insert(datagram.end(), kSdp.begin(), kSdp.end());
  sap::Packet parsed;
  ASSERT_TRUE(parsed.parse(datagram.data(), datagram.size()));
  EXPECT_TRUE(parsed.payloadType.empty());
  EXPECT_EQ(parsed.content(), kSdp);
  // Sent on, it gets an empty type field.
  EXPECT_EQ(build(parsed).size(), 8 + 1 + kSdp.size());
}

TEST(SapPacket, BuildRefusesASmallBuffer) {
  const sap::Packet p = announcement();
  // One byte short is enough for build() to refuse.
  Bytes out(p.size() - 1);
  EXPECT_EQ(p.build(out.data(), out.size()), 0u);
}

struct HostileCase {
  const char* name;
  Bytes datagram;
};

// GoogleTest finds this by its name and prints the case's name instead of its raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  const Bytes valid = build(announcement());
  const Bytes deletion = build(announcement(true));
  // The vector's data() may be null here, so parse() has to check the length before it reads.
  cases.push_back({"empty", {}});
  Bytes ipv6 = valid;
  ipv6[0] |= 0x10;
  cases.push_back({"ipv6", ipv6});
  Bytes authenticated = valid;
  authenticated[1] = 1;
  cases.push_back({"authenticated", authenticated});
  // Ends just before the zero byte of the type; the next case ends just after it, leaving no
  // payload.
  cases.push_back({"no_zero_after_type", Bytes(valid.begin(), valid.begin() + 8 + 15)});
  cases.push_back({"empty_payload", Bytes(valid.begin(), valid.begin() + 8 + 16)});
  // The payload is a string literal, so the view stays valid after the lambda returns.
  Bytes noOrigin = build([] {
    sap::Packet p = announcement(true);
    p.payload = "v=0\r\ns=x\r\n";
    return p;
  }());
  cases.push_back({"deletion_without_o", noOrigin});
  Bytes noLineFeed = build([] {
    sap::Packet p = announcement(true);
    p.payload = "v=0\r\no=- 1 2 IN IP4 1.2.3.4";
    return p;
  }());
  cases.push_back({"deletion_without_line_feed", noLineFeed});
  // Lengths 1 to 7 cut the header, 8 to 23 lack the type's zero byte and 24 leaves an empty
  // payload.
  for (std::size_t n = 1; n <= 8 + 16; ++n)
    cases.push_back({"truncated", Bytes(valid.begin(), valid.begin() + n)});
  // A deletion cut before the line feed of its "o=" line.
  const std::size_t originEnd = 8 + 16 + kSdp.find('\n', kSdp.find("o="));
  // originEnd is the index of the line feed, here 24 + 33 = 57, so a prefix of 57 bytes still
  // lacks it. One byte more would make a valid deletion, so the loop must stop there.
  for (std::size_t n = 8 + 16; n <= originEnd; ++n)
    cases.push_back({"truncated_deletion", Bytes(deletion.begin(), deletion.begin() + n)});
  return cases;
}

TEST(SapPacket, HostileDatagramsAreRefused) {
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(::testing::PrintToString(c) + " size " + std::to_string(c.datagram.size()));
    // A copy of exactly the datagram's size lets ASan see any read past it.
    std::vector<uint8_t> exact(c.datagram);
    sap::Packet parsed;
    EXPECT_FALSE(parsed.parse(exact.data(), exact.size()));
  }
  // The parser is left in a state that still reads a valid announcement.
  const Bytes valid = build(announcement());
  sap::Packet parsed;
  EXPECT_TRUE(parsed.parse(valid.data(), valid.size()));
}

TEST(SapPacket, RandomBytesStayInsideTheDatagram) {
  // A fixed seed repeats the same inputs on each run.
  std::mt19937 gen(7);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bytes(gen() % 64);
    for (auto& b : bytes) b = uint8_t(gen());
    // 0x24 is version 1 with the deletion bit. Without this, the second byte would rarely be zero
    // and few inputs would get past the header checks.
    if (bytes.size() >= 2 && i % 2) bytes[0] = 0x24, bytes[1] = 0;  // often a deletion
    sap::Packet parsed;
    if (parsed.parse(bytes.data(), bytes.size())) {
      const auto content = parsed.content();
      const auto* begin = reinterpret_cast<const char*>(bytes.data());
      // Both ends of the view must lie in the buffer; a content view pointing elsewhere fails
      // here.
      EXPECT_GE(content.data(), begin);
      EXPECT_LE(content.data() + content.size(), begin + bytes.size());
    }
  }
}

struct IntervalCase {
  const char* name;
  std::size_t announcements;
  std::size_t sdpLength;
  uint32_t bandwidth;
  uint32_t expected;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class SapInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(SapInterval, BaseInterval) {
  const IntervalCase& c = GetParam();
  EXPECT_EQ(sap::baseIntervalMs(c.announcements, c.sdpLength, c.bandwidth), c.expected);
}

// The expected values fit announcements * bytes * 8 / bandwidth: 1 * 1000 * 8 / 20000 is 0.4 s, or
// 400 ms, and three sessions make 1200. With no text, 2048 bytes give 819 ms. No announcements
// would give 0, so the floor of 300 applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, SapInterval,
    ::testing::Values(IntervalCase{"one_1000_byte_text", 1, 1000, 20000, 400},
                      IntervalCase{"no_bandwidth_uses_default", 1, 1000, 0, 400},
                      IntervalCase{"no_text_counts_a_full_datagram", 1, 0, 20000, 819},
                      IntervalCase{"empty_list_floors", 0, 1000, 20000, 300},
                      IntervalCase{"three_heard", 3, 1000, 20000, 1200}),
    [](const auto& info) { return std::string(info.param.name); });

// A third of 400 is about 133, so results run from 267 to 533. The neighbouring draws 32766 and
// 32767 land on opposite ends.
TEST(SapIntervalSpread, StaysWithinAThirdForAnyDraw) {
  EXPECT_EQ(sap::spreadIntervalMs(400, 0), 400u);
  EXPECT_EQ(sap::spreadIntervalMs(400, 32767), 533u);
  EXPECT_EQ(sap::spreadIntervalMs(400, 32766), 267u);
  std::mt19937 gen(3);
  for (int i = 0; i < 10000; ++i) {
    // Draws far above 32767 must stay within the same bounds.
    const int r = int(gen() & 0x7FFFFFFF);  // glibc's rand() range
    const uint32_t v = sap::spreadIntervalMs(400, r);
    EXPECT_GE(v, 267u);
    EXPECT_LE(v, 533u);
  }
}

}  // namespace
