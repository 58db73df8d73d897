/*
 * Feeds hand-built access units straight to AU_HintPacketizer and compares the packets it returns
 * with literal bytes, with no file or network involved. The table of HintCase rows drives one
 * parameterized test, which first runs filler units to advance the packetizer's stream state, then
 * the case's own units, and checks immediate bytes, marker and sample references. The plain tests
 * after it cover what the table leaves out: packet timing, per-packet flags, error codes and cuts
 * at resync markers. Each test builds its own packetizer, because the stream position and the
 * first-packet state carry over from call to call.
 */
#include "general/auth/hint/internal/au_hint_packetizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/auth/rtp/au_rtp_payload.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Timing and flags default to zero, so a row that is only about bytes lists just the data.
struct UnitSpec {
  Bytes data;
  int64_t dts = 0;
  int64_t cts = 0;
  uint16_t flags = 0;
};

struct Ref {
  uint32_t offset;
  uint32_t length;
};

// The immediate bytes are compared joined together, so a row does not fix how they are divided
// among constructors.
struct PacketSpec {
  Bytes immediate;
  std::vector<Ref> refs;
  bool marker;
};

struct HintCase {
  const char* name;
  int code;
  // With a limit of 400, 600 bytes of LATM data go out as two packets of 300; the length header
  // 0xFF 0xFF 0x5A (255 + 255 + 90 = 600) is in the first alone.
  uint32_t maxPacketSize;
  Bytes leading;          // code 2's decoder specific info
  // GenericState70 uses 69, which makes its own unit number 70. The header byte 0x46 then holds
  // the random-access bit 0x40 and the count's low six bits, 70 mod 64 = 6.
  uint32_t earlierUnits;  // units packetized before (stream state, not the first packet)
  std::vector<UnitSpec> units;
  std::vector<PacketSpec> packets;
};

std::string NameOf(const testing::TestParamInfo<HintCase>& info) { return info.param.name; }

Bytes Filled(size_t n, uint8_t v = 0x55) { return Bytes(n, v); }

// Builds a NAL unit behind its four-byte big-endian length. The size includes the header byte, so
// Nal(30, 0x65) is 34 bytes long and the NAL itself starts at offset 4.
Bytes Nal(uint32_t size, uint8_t header) {
  Bytes b = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
  b.push_back(header);
  b.resize(4 + size, 0x77);
  return b;
}

// Immediate bytes of a packet in order, and its sample references.
Bytes ImmediateOf(const mp4::HintPacket& p) {
  Bytes out;
  for (const auto& c : p.constructors) {
    if (c.immediate) out.insert(out.end(), c.data.begin(), c.data.end());
  }
  return out;
}

class HintPackets : public testing::TestWithParam<HintCase> {};

TEST_P(HintPackets, CarryTheFormatsHeadersAndReferences) {
  const HintCase& c = GetParam();
  AU_HintPacketizer packetizer(c.code, 96, c.maxPacketSize, 90000);
  // Set before the first packetize call, because the first packet of the stream is the one that
  // carries these bytes.
  packetizer.setLeadingBytes(c.leading.data(), uint32_t(c.leading.size()));
  std::vector<mp4::HintPacket> packets;
  Bytes filler = Filled(8);
  // Eight bytes per filler unit give the encrypted formats a predictable position: two earlier
  // units make the last header byte 16, one makes it 8.
  AU_AccessUnit earlier{0, 0, 0, filler.data(), uint32_t(filler.size()), 0};
  AU_HintUnit earlierUnit{&earlier, 1};
  for (uint32_t i = 0; i < c.earlierUnits; ++i) {
    // A call replaces the contents of packets, so the filler's packets do not count in the size
    // check below.
    ASSERT_EQ(packetizer.packetize(&earlierUnit, 1, false, {0, 0}, &packets), 0);
  }
  std::vector<Bytes> data;
  for (const UnitSpec& u : c.units) data.push_back(u.data);
  std::vector<AU_AccessUnit> aus;
  std::vector<AU_HintUnit> units;
  for (size_t i = 0; i < c.units.size(); ++i) {
    aus.push_back({c.units[i].cts, c.units[i].dts, c.units[i].flags, data[i].data(),
                   uint32_t(data[i].size()), 0});
  }
  // A separate loop, because the pointers &aus[i] would dangle if aus grew after they were taken.
  // Sample numbers start at 7 to tell them apart from plain indexes.
  for (size_t i = 0; i < aus.size(); ++i) units.push_back({&aus[i], uint32_t(7 + i)});
  ASSERT_EQ(packetizer.packetize(units.data(), uint32_t(units.size()), false, {0, 0}, &packets), 0);
  ASSERT_EQ(packets.size(), c.packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(ImmediateOf(packets[i]), c.packets[i].immediate);
    EXPECT_EQ(packets[i].header, c.packets[i].marker ? 0x80 | 96 : 96);
    std::vector<const mp4::HintConstructor*> refs;
    for (const auto& k : packets[i].constructors) {
      if (!k.immediate) refs.push_back(&k);
    }
    ASSERT_EQ(refs.size(), c.packets[i].refs.size());
    for (size_t r = 0; r < refs.size(); ++r) {
      EXPECT_EQ(refs[r]->offset, c.packets[i].refs[r].offset);
      EXPECT_EQ(refs[r]->length, c.packets[i].refs[r].length);
      EXPECT_EQ(refs[r]->trackIndex, 0);
      // In a group of units, reference r belongs to unit r, giving samples 7, 8 and 9. The
      // fragments of a single unit all name sample 7. The index restarts with each packet, so a
      // row with several units has to fit in one packet.
      EXPECT_EQ(refs[r]->sampleNumber, 7 + (c.units.size() > 1 ? r : 0));
    }
  }
}

// Frame type 7 with the quality bit set. This byte moves from the sample into the immediate data,
// so the references start at offset 1; the 0x80 bit is added to all but the last one, as in 0xBC,
// 0xBC, 0x3C. A 0x7C byte is frame type 15, which holds no data.
const uint8_t kAmrToc = 0x3C;

// Sizes are shifted to make room for index bits: AAC's 300 becomes 300 << 3 = 0x0960, CELP's 20
// and 30 become 80 and 120 by << 2. The H.264 fragments leave out the NAL header at offset 4 and
// split the other 2999 bytes into 996 + 1001 + 1002; the second FU byte holds type 5, with 0x80 at
// the start and 0x40 at the end. GenericCtsDelta's 31 bits are a set flag, 3000 in 23 bits, the
// random-access bit and state 1.
INSTANTIATE_TEST_SUITE_P(
    Formats, HintPackets,
    testing::Values(
        HintCase{"Aac300",
                 AU_PAYLOAD_AAC,
                 1448,
                 {},
                 0,
                 {{Filled(300)}},
                 {{{0x00, 0x10, 0x09, 0x60}, {{0, 300}}, true}}},
        HintCase{"GenericState70",
                 AU_PAYLOAD_GENERIC,
                 1448,
                 {},
                 69,
                 {{Filled(40), 0, 0, AU_FLAG_RANDOM_ACCESS}},
                 {{{0x00, 0x08, 0x46}, {{0, 40}}, true}}},
        HintCase{"GenericCtsDelta",
                 AU_PAYLOAD_GENERIC,
                 1448,
                 {},
                 0,
                 {{Filled(40), 0, 3000, AU_FLAG_RANDOM_ACCESS}},
                 {{{0x00, 0x1F, 0x80, 0x0B, 0xB8, 0x82}, {{0, 40}}, true}}},
        HintCase{"LatmHeaderOnFirstPacketOnly",
                 AU_PAYLOAD_LATM,
                 400,
                 {},
                 0,
                 {{Filled(600)}},
                 {{{0xFF, 0xFF, 0x5A}, {{0, 300}}, false}, {{}, {{300, 300}}, true}}},
        HintCase{"AmrGroupOfThree",
                 AU_PAYLOAD_AMR,
                 1448,
                 {},
                 0,
                 {{Bytes{kAmrToc, 1, 2}}, {Bytes{kAmrToc, 3, 4}}, {Bytes{kAmrToc, 5, 6}}},
                 {{{0xF0, 0xBC, 0xBC, 0x3C}, {{1, 2}, {1, 2}, {1, 2}}, false}}},
        HintCase{"AmrTrailingNoDataFramesDropped",
                 AU_PAYLOAD_AMR,
                 1448,
                 {},
                 0,
                 {{Bytes{kAmrToc, 1}}, {Bytes{0x7C}}},
                 {{{0xF0, 0x3C}, {{1, 1}}, false}}},
        HintCase{
            "AmrOnlyNoDataFrames", AU_PAYLOAD_AMR, 1448, {}, 0, {{Bytes{0x7C}}, {Bytes{0x7C}}}, {}},
        HintCase{"QcelpGroup",
                 AU_PAYLOAD_QCELP,
                 1448,
                 {},
                 0,
                 {{Filled(35)}, {Filled(35)}},
                 {{{0x00}, {{0, 35}, {0, 35}}, false}}},
        HintCase{"CelpGroup",
                 AU_PAYLOAD_CELP,
                 1448,
                 {},
                 0,
                 {{Filled(20)}, {Filled(30)}},
                 {{{0x00, 0x10, 80, 120}, {{0, 20}, {0, 30}}, true}}},
        HintCase{"H264SingleNalWithoutItsLength",
                 AU_PAYLOAD_H264,
                 1448,
                 {},
                 0,
                 {{Nal(30, 0x65)}},
                 {{{}, {{4, 30}}, true}}},
        HintCase{"H264FragmentsCarryFuHeaders",
                 AU_PAYLOAD_H264,
                 1448,
                 {},
                 0,
                 {{Nal(3000, 0x65)}},
                 {{{0x7C, 0x85}, {{5, 996}}, false},
                  {{0x7C, 0x05}, {{1001, 1001}}, false},
                  {{0x7C, 0x45}, {{2002, 1002}}, true}}},
        HintCase{"Mp4vCutIntoEqualPackets",
                 AU_PAYLOAD_MP4V,
                 1448,
                 {},
                 1,
                 {{Filled(5000)}},
                 {{{}, {{0, 1250}}, false},
                  {{}, {{1250, 1250}}, false},
                  {{}, {{2500, 1250}}, false},
                  {{}, {{3750, 1250}}, true}}},
        HintCase{"Mp4vFirstPacketLeadsWithConfig",
                 AU_PAYLOAD_MP4V,
                 1448,
                 Filled(20, 0x11),
                 0,
                 {{Filled(100)}},
                 {{Filled(20, 0x11), {{0, 100}}, true}}},
        HintCase{"H263SkipsThePictureStartZeros",
                 AU_PAYLOAD_H263,
                 1448,
                 {},
                 0,
                 {{Filled(100)}},
                 {{{0x04, 0x00}, {{2, 98}}, true}}},
        HintCase{"ElementaryWithDts",
                 AU_PAYLOAD_MP4_ES,
                 1448,
                 {},
                 0,
                 {{Filled(100), 0x1234567, 0x1234999, AU_FLAG_RANDOM_ACCESS}},
                 {{{0xE1, 0x23, 0x45, 0x67}, {{0, 100}}, true}}},
        HintCase{"EncryptedAacPosition",
                 AU_PAYLOAD_ENCRYPTED_AAC,
                 1448,
                 {},
                 2,
                 {{Filled(100)}},
                 {{{0x00, 0x10, 0x03, 0x20, 0x20, 0, 0, 0, 16}, {{0, 100}}, true}}},
        HintCase{"EncryptedVideoPosition",
                 AU_PAYLOAD_ENCRYPTED_VIDEO,
                 1448,
                 {},
                 1,
                 {{Filled(100)}},
                 {{{0x20, 0, 0, 0, 8}, {{0, 100}}, true}}}),
    NameOf);

TEST(HintPacketTiming, PacketsOfAUnitLeaveAtTheRateFromItsSendTime) {
  AU_HintPacketizer packetizer(AU_PAYLOAD_MP4V, 96, 1448, 90000);
  Bytes data = Filled(5000);
  AU_AccessUnit au{9000, 9000, 0, data.data(), uint32_t(data.size()), 0};
  AU_HintUnit unit{&au, 1};
  std::vector<mp4::HintPacket> packets;
  ASSERT_EQ(packetizer.packetize(&unit, 1, false, {8000, 800000}, &packets), 0);
  ASSERT_EQ(packets.size(), 4u);
  // The send time 8000 lies 1000 ticks before the unit's DTS of 9000.
  EXPECT_EQ(packets[0].relativeTime, -1000);
  // One packet of 1250 bytes is 10000 bits, which take 1/80 s at 800000 bits per second, or 1125
  // ticks of 90000.
  EXPECT_EQ(packets[1].relativeTime - packets[0].relativeTime, 1125);
  ASSERT_EQ(packetizer.packetize(&unit, 1, false, {8000, 0}, &packets), 0);
  // With a rate of 0 there is no pacing: even the last packet has offset 0, and the send time 8000
  // has no effect.
  EXPECT_EQ(packets[3].relativeTime, 0);
  // Two calls with 5000 bytes each; the position runs on across calls.
  EXPECT_EQ(packetizer.streamPosition(), 10000u);
}

TEST(HintPacketFlags, BFramesCtsOffsetsAndSelfContainedReferences) {
  AU_HintPacketizer packetizer(AU_PAYLOAD_MP4V, 96, 1448, 90000);
  // A VOP start code followed by 0x80, whose top two bits, 10, mean a B-VOP.
  Bytes vop = {0, 0, 1, 0xB6, 0x80, 1, 2};
  AU_AccessUnit au{3600, 0, 0, vop.data(), uint32_t(vop.size()), 0};
  AU_HintUnit unit{&au, 12};
  std::vector<mp4::HintPacket> packets;
  ASSERT_EQ(packetizer.packetize(&unit, 1, true, {0, 0}, &packets), 0);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(packets[0].bFrame);
  EXPECT_EQ(packets[0].ctsOffset, 3600);
  // The self-contained argument turns the track index from 0 into 0xFF, which points the reference
  // at the hint sample itself; the sample number passes through unchanged.
  EXPECT_EQ(packets[0].constructors[0].trackIndex, 0xFF);
  EXPECT_EQ(packets[0].constructors[0].sampleNumber, 12u);
}

TEST(HintPacketFailures, OverrunningNalUnitsAndUnknownFormats) {
  Bytes bad = Nal(30, 0x65);
  // The length prefix still says 30, but just 16 bytes follow it.
  bad.resize(20);
  AU_AccessUnit au{0, 0, 0, bad.data(), uint32_t(bad.size()), 0};
  AU_HintUnit unit{&au, 1};
  std::vector<mp4::HintPacket> packets;
  AU_HintPacketizer h264(AU_PAYLOAD_H264, 96, 1448, 90000);
  EXPECT_EQ(h264.packetize(&unit, 1, false, {0, 0}, &packets), 1015);
  AU_HintPacketizer unknown(13, 96, 1448, 90000);
  EXPECT_EQ(unknown.packetize(&unit, 1, false, {0, 0}, &packets), 1000);
}

TEST(HintPacketCuts, VisualPacketsEndAtResyncMarkers) {
  AU_HintPacketizer packetizer(AU_PAYLOAD_MP4V, 96, 1448, 90000);
  packetizer.setCutAtResync(true);
  Bytes vop = Filled(40);
  // Sixteen zero bits and a one bit form the marker at offset 20. All 40 bytes would fit in one
  // packet, so the marker alone causes the cut, and it opens the second packet.
  vop[20] = 0, vop[21] = 0, vop[22] = 0x81;
  AU_AccessUnit au{0, 0, 0, vop.data(), uint32_t(vop.size()), 0};
  AU_HintUnit unit{&au, 1};
  std::vector<mp4::HintPacket> packets;
  ASSERT_EQ(packetizer.packetize(&unit, 1, false, {0, 0}, &packets), 0);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].constructors[0].length, 20);
  EXPECT_EQ(packets[1].constructors[0].offset, 20u);
}

}  // namespace
