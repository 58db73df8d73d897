/*
 * Checks the hint sample bytes, the RTP hint entry, the statistics boxes and the SDP boxes against
 * hand-worked values. One packet with an immediate and a sample constructor feeds both the layout
 * and the statistics tests, so changing it alters the expected numbers in both.
 */
#include "general/mp4/mp4_hint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mp4::Bytes;

mp4::HintPacket SelfContainedPacket() {
  mp4::HintPacket p;
  p.relativeTime = 7;
  p.header = 0xE0;
  p.sequenceSeed = 3;
  p.ctsOffset = 100;
  mp4::HintConstructor immediate;
  immediate.immediate = true;
  immediate.data = {1, 2, 3};
  mp4::HintConstructor sample;
  // Track index 0xFF points the constructor at the hint sample itself, so its offset counts from
  // the start of the additional data.
  sample.trackIndex = 0xFF;
  sample.length = 10;
  sample.sampleNumber = 5;
  sample.offset = 2;
  p.constructors = {immediate, sample};
  return p;
}

TEST(HintSample, PacketTableConstructorsAndAdditionalData) {
  const std::vector<mp4::HintPacket> packets = {SelfContainedPacket()};
  // 4 bytes of count, 12 of packet header, 16 of extra data and two constructors of 16 make 64.
  // The offset of 2 must therefore come out as 66 below.
  ASSERT_EQ(mp4::HintPacketTableSize(packets), 64u);
  const Bytes sample = mp4::HintSample(packets, Bytes(12, 0xAA));
  const Bytes expected = {
      0, 1,    0, 0,                                     // one packet
      0, 0,    0, 7,  0, 0xE0, 0, 3,  0,   4,   0,   2,  // time, header, seed, flags, count
      0, 0,    0, 16, 0, 0,    0, 12, 'r', 't', 'p', 'o', 0, 0, 0, 100,  // extra data
      1, 3,    1, 2,  3, 0,    0, 0,  0,   0,   0,   0,   0, 0, 0, 0,    // immediate
      2, 0xFF, 0, 10, 0, 0,    0, 5,  0,   0,   0,   66,  0, 0, 0, 0,    // into the sample itself
  };
  // The 12 additional bytes follow the table. Checking the size first keeps the prefix copy below
  // within the sample.
  ASSERT_EQ(sample.size(), expected.size() + 12);
  EXPECT_EQ(Bytes(sample.begin(), sample.begin() + long(expected.size())), expected);
}

TEST(HintSample, UnitRecordsArePaddedToFourBytes) {
  mp4::HintPacket p;
  p.units = {{32, 1, 0}};
  const Bytes sample = mp4::HintSample({p}, {});
  // 10 + 16 bytes of '3gau' padded to 28, after the 4-byte extra-data length.
  EXPECT_EQ(sample.size(), 4u + 12 + 4 + 28);
  // The extra-data length counts its own 4 bytes, so it is 4 + 28, and the box's own size includes
  // the padding.
  EXPECT_EQ(sample[19], 32);
  EXPECT_EQ(sample[23], 28);
}

TEST(HintBoxes, EntryStatisticsAndSdp) {
  // 1448 is 0x05A8 and 90000 is 0x15F90. The body lacks the leading bytes that the track writer
  // adds.
  const mp4::SampleEntry entry = mp4::RtpHintEntry(1448, 90000);
  EXPECT_EQ(entry.format, mp4::FourCC("rtp "));
  EXPECT_EQ(entry.body,
            (Bytes{0, 1, 0, 1, 0, 0, 5, 0xA8, 0, 0, 0, 12, 't', 'i', 'm', 's', 0, 1, 0x5F, 0x90}));
  mp4::HintStatistics stats;
  stats.Add(SelfContainedPacket(), -20);
  stats.rtpmap = "MP4V-ES/90000";
  const Bytes hinf = mp4::HintInformation(stats);
  std::string order;
  for (size_t at = 0; at + 8 <= hinf.size();) {
    const size_t size =
        size_t(hinf[at]) << 24 | hinf[at + 1] << 16 | hinf[at + 2] << 8 | hinf[at + 3];
    order += std::string(hinf.begin() + long(at) + 4, hinf.begin() + long(at) + 8) + " ";
    // A size below 8 would stall the walk or misplace the next header, so the test stops there.
    ASSERT_GE(size, 8u);
    at += size;
  }
  EXPECT_EQ(order, "trpy nump tpyl totl npck tpay dmed dimm drep tmin tmax pmax dmax payt ");
  // 12 bytes of RTP header, 3 immediate and 10 from the sample.
  EXPECT_EQ(stats.totalBytes, 25u);
  EXPECT_EQ(stats.immediateBytes, 3u);
  EXPECT_EQ(stats.mediaBytes, 10u);
  EXPECT_EQ(stats.minTime, -20);
  EXPECT_EQ(mp4::TrackSdp("a=x\r\n"),
            (Bytes{0, 0, 0, 13, 's', 'd', 'p', ' ', 'a', '=', 'x', '\r', '\n'}));
  // The movie form needs 4 bytes more than the track form: 8 of header, 4 and the 3 of text.
  EXPECT_EQ(mp4::MovieSdp("v=0").size(), 15u);
}

}  // namespace
