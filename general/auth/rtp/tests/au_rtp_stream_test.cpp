#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "general/auth/rtp/au_rtp_session.h"
#include "general/auth/rtp/internal/au_rtp_stream.h"
#include "general/auth/rtp/tests/rtp_test_helpers.h"
#include "media_files/stop_deadline.h"
#include "media_files/tests/stop_by_hand.h"

namespace {

using Bytes = std::vector<uint8_t>;

class HeldClock : public AU_Clock {
 public:
  int64_t now() override { return time; }
  std::atomic<int64_t> time{0};
};

AU_DecoderConfig Config(uint32_t streamType, uint32_t objectType, uint32_t timeScale) {
  AU_DecoderConfig config{};
  config.timeScale = timeScale;
  config.streamType = streamType;
  config.objectTypeIndication = objectType;
  config.avgBitrate = 1000000;
  return config;
}

AU_AccessUnit Unit(Bytes& data, int64_t cts, int64_t dts, uint16_t flags = 1) {
  return AU_AccessUnit{cts, dts, flags, data.data(), static_cast<uint32_t>(data.size()), 0};
}

Bytes Pattern(uint32_t size, uint8_t seed) {
  Bytes bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + 0x40);
  return bytes;
}

// A stream without a scheduler (each packet leaves at once) towards a test receiver.
class StreamTest : public testing::Test {
 protected:
  // Towards the test receiver unless another destination is given.
  std::unique_ptr<AU_RTPOutputStream> Make(uint32_t maxPacketSize, bool encrypted = false,
                                           const char* destination = "127.0.0.1",
                                           uint16_t port = 0) {
    AU_RTPStreamSettings settings{nullptr,
                                  &timeline_,
                                  rtptest::kLoopback,
                                  rtptest::FreePortPair(),
                                  port != 0 ? port : receiver_.port(),
                                  destination,
                                  96,
                                  0,
                                  encrypted,
                                  1,
                                  maxPacketSize,
                                  1.0,
                                  7};
    return std::make_unique<AU_RTPOutputStream>(settings);
  }
  // Every packet: version 2, the payload type, consecutive sequence numbers, one SSRC.
  std::vector<rtptest::RtpPacket> Received(size_t count) {
    receiver_.receive([&] { return receiver_.rtpPackets().size() >= count; }, 5.0);
    std::vector<rtptest::RtpPacket> packets = receiver_.rtpPackets();
    EXPECT_EQ(packets.size(), count);
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].version, 2);
      EXPECT_EQ(packets[i].payloadType, 96);
      EXPECT_EQ(packets[i].ssrc, packets[0].ssrc);
      EXPECT_EQ(static_cast<uint16_t>(packets[i].sequence - packets[0].sequence), i);
    }
    return packets;
  }

  // A video stream paced at `rate` bit/s in a window of 2 s, opened.
  std::unique_ptr<AU_RTPOutputStream> OpenPaced(uint32_t rate, uint32_t reorder = 0) {
    auto stream = Make(1448);
    AU_DecoderConfig config = Config(4, 0x20, 90000);
    config.reorder = reorder;
    config.avgBitrate = rate;
    config.bufferSizeDB = rate / 4;
    EXPECT_EQ(stream->open(&config), 0);
    return stream;
  }
  // The last packet's due time in milliseconds: the statistics add its payload's time at
  // the rate.
  static int64_t LastDue(AU_RTPOutputStream& stream, uint32_t payloadBytes, uint32_t rate) {
    uint32_t stats[AU_STATS_WORDS];
    EXPECT_EQ(stream.getStats(stats), 0);
    return int64_t{stats[8]} - int64_t{payloadBytes} * 8000 / rate;
  }

  HeldClock clock_;
  AU_RTPTimeline timeline_{&clock_};
  rtptest::Receiver receiver_;
};

TEST_F(StreamTest, OpenRefusesPacketSizesOutsideTheLibraryLimits) {
  AU_DecoderConfig config = Config(4, 0x20, 90000);
  EXPECT_EQ(Make(299)->open(&config), 0xE000D);
  EXPECT_EQ(Make(65536)->open(&config), 0xE001F);
  EXPECT_EQ(Make(300)->open(&config), 0);
  AU_DecoderConfig unknown = Config(4, 0x6A, 90000);
  EXPECT_EQ(Make(1448)->open(&unknown), 1000);
}

// Room is the packet size less 12 and 4 header bytes; an AAC-hbr unit one byte larger
// goes in two fragments, each naming the whole unit's size, the marker on the last.
TEST_F(StreamTest, AacUnitsUpToTheRoomGoInOnePacketLargerOnesInFragments) {
  auto stream = Make(1448);
  AU_DecoderConfig config = Config(5, 0x40, 48000);
  ASSERT_EQ(stream->open(&config), 0);
  ASSERT_EQ(stream->payloadFormat(), 1);
  Bytes fits = Pattern(1448 - 16, 1), tooBig = Pattern(1448 - 15, 2);
  AU_AccessUnit unit = Unit(fits, 1024, 1024);
  EXPECT_EQ(stream->writeAU(&unit), 0);
  unit = Unit(tooBig, 2048, 2048);
  EXPECT_EQ(stream->writeAU(&unit), 0);
  std::vector<rtptest::RtpPacket> packets = Received(3);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].payload.size(), 1448u - 12);
  const Bytes wholeSize[2] = {{0x00, 0x10, (1432 * 8) >> 8, (1432 * 8) & 0xFF},
                              {0x00, 0x10, (1433 * 8) >> 8, (1433 * 8) & 0xFF}};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(Bytes(packets[i].payload.begin(), packets[i].payload.begin() + 4), wholeSize[i > 0])
        << i;
  EXPECT_EQ(packets[1].payload.size() + packets[2].payload.size() - 8, 1433u);
  EXPECT_TRUE(packets[0].marker);
  EXPECT_FALSE(packets[1].marker);
  EXPECT_TRUE(packets[2].marker);
}

// Fragments of one unit are balanced; the first carries the composition-time step and
// only the last has the marker.
TEST_F(StreamTest, VideoUnitsSplitEvenlyWithTimeStepAndMarkerOnTheLast) {
  auto stream = Make(1012);  // 1000 bytes of room
  AU_DecoderConfig config = Config(4, 0x20, 90000);
  ASSERT_EQ(stream->open(&config), 0);
  Bytes first = Pattern(2500, 3), second = Pattern(400, 4);
  AU_AccessUnit unit = Unit(first, 3600, 0);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  unit = Unit(second, 7200, 3600, 0);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  std::vector<rtptest::RtpPacket> packets = Received(4);
  ASSERT_EQ(packets.size(), 4u);
  const size_t sizes[] = {833, 833, 834, 400};
  Bytes joined;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(packets[i].payload.size(), sizes[i]);
    EXPECT_EQ(packets[i].marker, i >= 2);
    if (i < 3) joined.insert(joined.end(), packets[i].payload.begin(), packets[i].payload.end());
  }
  EXPECT_EQ(joined, first);
  EXPECT_EQ(packets[1].timestamp, packets[0].timestamp);
  EXPECT_EQ(packets[2].timestamp, packets[0].timestamp);
  EXPECT_EQ(packets[3].timestamp - packets[0].timestamp, 3600u);
  uint32_t stats[AU_STATS_WORDS];
  ASSERT_EQ(stream->getStats(stats), 0);
  EXPECT_EQ(stats[0], 2u);
  EXPECT_EQ(stats[2], 2900u);
  EXPECT_EQ(stats[4], 0u);  // the decoding times less the first unit's reordering delay
  EXPECT_EQ(stats[6], 90000u);
  EXPECT_EQ(stats[10], 4u * 40);
  // Every sender report pairs its send time with the media time of the mapping fixed at the
  // first, which the first unit starts: the clock's jump to 2 s before the closing one does
  // not move it.
  clock_.time = 2000;
  stream.reset();
  receiver_.receive([&] { return receiver_.datagrams.back().rtcp; }, 5.0);
  std::vector<std::pair<double, uint32_t>> reports;  // time of day, RTP time
  for (const rtptest::Datagram& datagram : receiver_.datagrams) {
    std::vector<rtptest::RtcpPart> parts;
    if (datagram.rtcp && rtptest::SplitRtcp(datagram.bytes, &parts) && parts[0].type == 200)
      reports.emplace_back(
          rtptest::Read32(&parts[0].body[4]) + rtptest::Read32(&parts[0].body[8]) / 4294967296.0,
          rtptest::Read32(&parts[0].body[12]));
  }
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().second, packets[0].timestamp);
  auto origin = [&](const std::pair<double, uint32_t>& report) {
    return report.first - int32_t(report.second - packets[0].timestamp) / 90000.0;
  };
  // Rounding only: a tick, the report's microseconds.
  EXPECT_NEAR(origin(reports.back()), origin(reports.front()), 2e-5);
}

// A VOL in the configuration makes the stream cut at resync markers first.
TEST_F(StreamTest, VideoWithAVolHeaderIsCutAtResyncMarkers) {
  auto stream = Make(1448);
  Bytes vol = {0x00, 0x00, 0x01, 0x20, 0x08};
  AU_DecoderConfig config = Config(4, 0x20, 90000);
  config.decoderSpecificInfo = vol.data();
  config.decoderSpecificInfoSize = 5;
  ASSERT_EQ(stream->open(&config), 0);
  Bytes picture = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20, 0x00, 0x00,
                   0x81, 0x30, 0x40, 0x00, 0x00, 0x90, 0x50};
  AU_AccessUnit unit = Unit(picture, 0, 0);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  std::vector<rtptest::RtpPacket> packets = Received(3);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].payload, Bytes(picture.begin(), picture.begin() + 6));
  EXPECT_EQ(packets[1].payload, Bytes(picture.begin() + 6, picture.begin() + 11));
  EXPECT_EQ(packets[2].payload, Bytes(picture.begin() + 11, picture.end()));
}

// Three NAL units: two small ones alone, a large one as FU-A fragments.
TEST_F(StreamTest, H264NalUnitsGoAloneOrAsFuAFragments) {
  auto stream = Make(300);  // 286 bytes of room
  AU_DecoderConfig config = Config(4, 0x21, 90000);
  ASSERT_EQ(stream->open(&config), 0);
  Bytes sps = {0x67, 0x42, 0xE0, 0x1E}, pps = {0x68, 0xCE, 0x38, 0x80};
  Bytes slice = Pattern(700, 5);
  slice[0] = 0x65;
  Bytes unitBytes = {0, 0, 0, 1};
  unitBytes.insert(unitBytes.end(), sps.begin(), sps.end());
  unitBytes.insert(unitBytes.end(), {0, 0, 1});
  unitBytes.insert(unitBytes.end(), pps.begin(), pps.end());
  unitBytes.insert(unitBytes.end(), {0, 0, 0, 1});
  unitBytes.insert(unitBytes.end(), slice.begin(), slice.end());
  AU_AccessUnit unit = Unit(unitBytes, 3000, 3000);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  std::vector<rtptest::RtpPacket> packets = Received(5);
  ASSERT_EQ(packets.size(), 5u);  // 704 bytes of the slice in three fragments
  EXPECT_EQ(packets[0].payload, sps);
  EXPECT_EQ(packets[1].payload, pps);
  Bytes rebuilt = {
      static_cast<uint8_t>((packets[2].payload[0] & 0xE0) | (packets[2].payload[1] & 0x1F))};
  for (size_t i = 2; i < 5; ++i) {
    const Bytes& p = packets[i].payload;
    EXPECT_EQ(p[0], 0x7C);  // NRI of the slice, type 28
    EXPECT_EQ(p[1] & 0x80, i == 2 ? 0x80 : 0) << i;
    EXPECT_EQ(p[1] & 0x40, i == 4 ? 0x40 : 0) << i;
    EXPECT_EQ(p[1] & 0x1F, 5);
    EXPECT_LE(p.size(), 288u);
    EXPECT_EQ(packets[i].marker, i == 4);
    rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
  }
  EXPECT_EQ(rebuilt, slice);
}

// Ten AMR frames to a packet, the rest at close; grouped packets never carry the marker.
TEST_F(StreamTest, GroupedAmrPacketsHaveNoMarker) {
  auto stream = Make(1448);
  AU_DecoderConfig config = Config(5, 0xC7, 8000);
  ASSERT_EQ(stream->open(&config), 0);
  ASSERT_EQ(stream->payloadFormat(), 6);
  std::vector<Bytes> frames;
  for (int i = 0; i < 25; ++i) {
    frames.push_back(Pattern(32, static_cast<uint8_t>(i)));
    frames.back()[0] = 0x3C;  // 12.2 kbit/s, quality bit
    AU_AccessUnit unit = Unit(frames.back(), 160 * i, 160 * i);
    ASSERT_EQ(stream->writeAU(&unit), 0);
  }
  ASSERT_EQ(stream->close(), 0);
  std::vector<rtptest::RtpPacket> packets = Received(3);
  ASSERT_EQ(packets.size(), 3u);
  const size_t counts[] = {10, 10, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(packets[i].marker);
    const Bytes& p = packets[i].payload;
    ASSERT_EQ(p.size(), 1 + counts[i] * 32);
    EXPECT_EQ(p[0], 0xF0);
    for (size_t f = 0; f < counts[i]; ++f) {
      EXPECT_EQ(p[1 + f], f + 1 < counts[i] ? 0xBC : 0x3C);
    }
    EXPECT_EQ(Bytes(p.begin() + 1 + counts[i], p.begin() + 1 + counts[i] + 31),
              Bytes(frames[i * 10].begin() + 1, frames[i * 10].end()));
  }
  EXPECT_EQ(packets[1].timestamp - packets[0].timestamp, 1600u);
}

// Object-descriptor units: generic AU headers count units, repeated ones not.
TEST_F(StreamTest, GenericHeadersCarryTheUnitCounterAndDecodingDelta) {
  auto stream = Make(1448);
  AU_DecoderConfig config = Config(1, 0x01, 1000);
  ASSERT_EQ(stream->open(&config), 0);
  Bytes od = Pattern(10, 6);
  AU_AccessUnit unit = Unit(od, 0, 0);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  unit = Unit(od, 40, 40, AU_FLAG_RANDOM_ACCESS | AU_FLAG_REPEATED);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  unit = Unit(od, 100, 80, 0);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  std::vector<rtptest::RtpPacket> packets = Received(3);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(Bytes(packets[0].payload.begin(), packets[0].payload.begin() + 3),
            (Bytes{0x00, 0x08, 0x41}));
  EXPECT_EQ(Bytes(packets[1].payload.begin(), packets[1].payload.begin() + 3),
            (Bytes{0x00, 0x08, 0x41}));
  // DTS-flag, delta 20, no random access, state 2.
  EXPECT_EQ(Bytes(packets[2].payload.begin(), packets[2].payload.begin() + 6),
            (Bytes{0x00, 0x1F, 0x80, 0x00, 0x14, 0x04}));
}

// With B-VOPs the first picture is composed one picture after it is decoded, at its capture
// time on the session clock: the sender report, sent before it at that clock time, maps its
// RTP time stamp to that instant, and the pictures after it keep their steps.
TEST_F(StreamTest, SenderReportPlacesPicturesAtTheirPresentationTime) {
  auto stream = Make(1448);
  AU_DecoderConfig config = Config(4, 0x20, 90000);
  ASSERT_EQ(stream->open(&config), 0);
  clock_.time = 1000;
  Bytes picture = Pattern(100, 8);
  const int64_t decoded[] = {90000, 93600, 97200}, composed[] = {93600, 104400, 97200};
  for (int i = 0; i < 3; ++i) {
    AU_AccessUnit unit = Unit(picture, composed[i], decoded[i], i == 0);
    ASSERT_EQ(stream->writeAU(&unit), 0);
  }
  std::vector<rtptest::RtpPacket> packets = Received(3);
  ASSERT_EQ(packets.size(), 3u);
  receiver_.receive(
      [&] {
        return std::any_of(receiver_.datagrams.begin(), receiver_.datagrams.end(),
                           [](const rtptest::Datagram& d) { return d.rtcp; });
      },
      5.0);
  uint32_t reported = 0;
  bool report = false;
  for (const rtptest::Datagram& datagram : receiver_.datagrams) {
    std::vector<rtptest::RtcpPart> parts;
    if (!datagram.rtcp || !rtptest::SplitRtcp(datagram.bytes, &parts)) continue;
    for (const rtptest::RtcpPart& part : parts)
      if (part.type == 200 && !report && part.body.size() >= 16) {
        reported = rtptest::Read32(part.body.data() + 12);
        report = true;
      }
  }
  ASSERT_TRUE(report);
  EXPECT_EQ(packets[0].timestamp, reported);
  EXPECT_EQ(packets[1].timestamp - packets[0].timestamp, 10800u);
  EXPECT_EQ(packets[2].timestamp - packets[0].timestamp, 3600u);
}

// Encrypted video: every packet carries the byte offset of its chunk in the stream.
TEST_F(StreamTest, EncryptedVideoCarriesStreamByteOffsets) {
  auto stream = Make(312, true);
  AU_DecoderConfig config = Config(4, 0x20, 90000);
  ASSERT_EQ(stream->open(&config), 0);
  ASSERT_EQ(stream->payloadFormat(), 10);
  Bytes first = Pattern(500, 7), second = Pattern(100, 8);  // room 295: 250 + 250
  AU_AccessUnit unit = Unit(first, 0, 0);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  unit = Unit(second, 3600, 3600);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  std::vector<rtptest::RtpPacket> packets = Received(3);
  ASSERT_EQ(packets.size(), 3u);
  const uint32_t offsets[] = {0, 250, 500};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].payload[0], 0x20);
    EXPECT_EQ(rtptest::Read32(&packets[i].payload[1]), offsets[i]);
  }
}

// With every rate and the buffer size 0 the stream paces at 64000 bit/s and sends no
// earlier than the decoding time.
// A destination the socket refuses every packet (broadcast, not permitted) fails the units
// after the first refused packet with the socket's code. A port nobody listens on does not:
// its receiver may start later.
TEST_F(StreamTest, ASocketThatRefusesEveryPacketFailsTheNextUnits) {
  AU_DecoderConfig config = Config(4, 0x20, 90000);
  Bytes bytes = Pattern(100, 3);
  AU_AccessUnit unit = Unit(bytes, 0, 0);
  auto refused = Make(1448, false, "255.255.255.255");
  ASSERT_EQ(refused->open(&config), 0);
  EXPECT_EQ(refused->writeAU(&unit), 0);
  for (int64_t n = 1; n < 3; ++n) {
    unit.cts = unit.dts = n * 3600;
    EXPECT_EQ(refused->writeAU(&unit), 0xA0201) << n;  // no permission (WSAEACCES)
  }
  auto unheard = Make(1448, false, "127.0.0.1", rtptest::FreePortPair());
  ASSERT_EQ(unheard->open(&config), 0);
  for (int64_t n = 0; n < 3; ++n) {
    unit.cts = unit.dts = n * 3600;
    EXPECT_EQ(unheard->writeAU(&unit), 0) << n;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST_F(StreamTest, NoRatesPaceAt64000BitsPerSecond) {
  auto stream = Make(1448);
  AU_DecoderConfig config = Config(4, 0x20, 90000);
  config.avgBitrate = 0;
  ASSERT_EQ(stream->open(&config), 0);
  EXPECT_EQ(stream->transmissionRate(), 64000u);
  EXPECT_EQ(stream->maxTransmissionDelay(), 0u);
  Bytes bytes = Pattern(1000, 9);
  AU_AccessUnit unit = Unit(bytes, 90000, 90000);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  uint32_t stats[AU_STATS_WORDS];
  ASSERT_EQ(stream->getStats(stats), 0);
  EXPECT_EQ(stats[8], 1000u + 125);  // due at 1 s, 8000 bits at 64000 bit/s
  AU_DecoderConfig rates = config;
  rates.avgBitrate = 0;
  rates.maxBitrate = 0;
  rates.bufferSizeDB = 4000;  // 32000 bit/s from the buffer, filled in 1 s
  ASSERT_EQ(stream->configure(&rates), 0);
  EXPECT_EQ(stream->transmissionRate(), 32000u);
  EXPECT_EQ(stream->maxTransmissionDelay(), 9000000u);
}

// A stream coded far above its rate (200 kbit/s of pictures paced at 64 kbit/s, with a
// window of 2 s) never slides later after its content: each picture is due at its own time
// in the window, the small ones at once, and a picture larger than the rate carries in one
// picture's time spreads over that time, not over seconds.
TEST_F(StreamTest, UnitsCodedAboveTheRateLeaveAtTheirOwnTime) {
  auto stream = OpenPaced(64000);
  Bytes picture = Pattern(1000, 3), large = Pattern(10000, 4);
  // From 2 s on, so that the due times (2 s earlier) are not negative.
  for (int64_t n = 50; n < 150; ++n) {
    AU_AccessUnit unit = Unit(picture, n * 3600, n * 3600);
    ASSERT_EQ(stream->writeAU(&unit), 0);
    ASSERT_EQ(LastDue(*stream, 1000, 64000), n * 40 - 2000) << "picture " << n;
  }
  // Seven packets over the picture's 40 ms: the last one 6/7 of the way.
  AU_AccessUnit unit = Unit(large, 150 * 3600, 150 * 3600);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  EXPECT_EQ(LastDue(*stream, 10000 / 7 + 1, 64000), 6000 - 2000 + 34);
  unit = Unit(picture, 151 * 3600, 151 * 3600);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  EXPECT_EQ(LastDue(*stream, 1000, 64000), 6040 - 2000);
}

// The first picture, whose duration no later picture has told yet, spreads over a picture
// of 25 a second like any large one, not in one burst that a receiver's socket cannot hold.
TEST_F(StreamTest, TheFirstLargePictureSpreadsOverAPicturesTime) {
  auto stream = OpenPaced(64000);
  Bytes large = Pattern(10000, 4);
  AU_AccessUnit unit = Unit(large, 50 * 3600, 50 * 3600);
  ASSERT_EQ(stream->writeAU(&unit), 0);
  EXPECT_EQ(LastDue(*stream, 10000 / 7 + 1, 64000), 2000 - 2000 + 34);
}

// With two B-VOPs (decoding order I0 P3 B1 B2 P6 B4 B5, the coder decoding one picture
// ahead) each B picture is due at its own time, not with the reference picture it follows,
// and the reference picture with the first B picture behind it, which cannot leave before it.
// A coder that declares its B pictures' wait (two pictures) has every reference picture due
// that much ahead of its presentation: the first, and P7, which no B picture is shown before,
// as well as the others.
TEST_F(StreamTest, BPicturesAreDueAtTheirOwnTimeTheirReferenceWithTheFirst) {
  Bytes picture = Pattern(100, 3);
  // Shown at n pictures from 3 s on, decoded at d; due in milliseconds, less the 2 s window
  // and the first picture's 40 ms of reordering, without and with the declared wait.
  const struct {
    int shown, decoded, due, dueDeclared;
  } kUnits[] = {{0, -1, 0, -80},  {3, 0, 40, 40},   {1, 1, 40, 40},   {2, 2, 80, 80},
                {6, 3, 160, 160}, {4, 4, 160, 160}, {5, 5, 200, 200}, {7, 6, 280, 200}};
  for (const bool declared : {false, true}) {
    auto stream = OpenPaced(10000000, declared ? 7200 : 0);
    for (const auto& u : kUnits) {
      AU_AccessUnit unit = Unit(picture, 270000 + u.shown * 3600, 270000 + u.decoded * 3600);
      ASSERT_EQ(stream->writeAU(&unit), 0);
      EXPECT_EQ(LastDue(*stream, 100, 10000000),
                3000 - 2000 - 40 + (declared ? u.dueDeclared : u.due))
          << "the picture shown at " << u.shown << (declared ? ", wait declared" : "");
    }
  }
}

// Pictures of three packets, which take 42 ms at the stream's rate, leave them at once when
// the stream has B pictures: the first B picture, which can only leave behind its reference
// picture's packets, is due at its own time as the second is, not a picture's time late, and
// each B picture's last packet is due with its first, not spread over the picture's time.
TEST_F(StreamTest, AReorderedStreamsPicturesLeaveTheirPacketsAtOnce) {
  auto stream = OpenPaced(768000, 7200);
  Bytes reference = Pattern(4000, 3), bPicture = Pattern(4000, 4);
  // Decoding order I0 P3 B1 B2 from 3 s on; due as in the table above, with the wait declared.
  const struct {
    int shown, decoded;
    Bytes& data;
    int due;
  } kUnits[] = {
      {0, -1, reference, -80}, {3, 0, reference, 40}, {1, 1, bPicture, 40}, {2, 2, bPicture, 80}};
  for (const auto& u : kUnits) {
    AU_AccessUnit unit = Unit(u.data, 270000 + u.shown * 3600, 270000 + u.decoded * 3600);
    ASSERT_EQ(stream->writeAU(&unit), 0);
    if (&u.data == &bPicture)
      EXPECT_EQ(LastDue(*stream, 4000 - 2 * 1333, 768000), 3000 - 2000 - 40 + u.due)
          << "the B picture shown at " << u.shown;
  }
}

// A session clock that follows the steady clock, moved by hand as the engine's smoothed
// clock moves when late arrivals pull its estimate back.
class MovableClock : public AU_Clock {
 public:
  int64_t now() override {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + shift;
  }
  std::atomic<int64_t> shift{0};

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The time of day at which the stream's media time 0 falls, by the stream's first sender
// report and its first packet (a unit of media time `mediaSeconds`).
double ReportedOrigin(rtptest::Receiver& receiver, uint32_t rate, double mediaSeconds) {
  auto report = [&](uint64_t* ntp, uint32_t* rtp) {
    for (const rtptest::Datagram& datagram : receiver.datagrams) {
      std::vector<rtptest::RtcpPart> parts;
      if (!datagram.rtcp || !rtptest::SplitRtcp(datagram.bytes, &parts)) continue;
      for (const rtptest::RtcpPart& part : parts)
        if (part.type == 200 && part.body.size() >= 16) {
          *ntp = uint64_t{rtptest::Read32(&part.body[4])} << 32 | rtptest::Read32(&part.body[8]);
          *rtp = rtptest::Read32(&part.body[12]);
          return true;
        }
    }
    return false;
  };
  uint64_t ntp = 0;
  uint32_t rtp = 0;
  EXPECT_TRUE(
      receiver.receive([&] { return report(&ntp, &rtp) && !receiver.rtpPackets().empty(); }, 60.0));
  std::vector<rtptest::RtpPacket> packets = receiver.rtpPackets();
  if (packets.empty()) return NAN;
  const double reported = double(ntp) / 4294967296.0;
  return reported - double(int32_t(rtp - packets[0].timestamp)) / rate - mediaSeconds;
}

// Opens the session on the clock with a video and a sound stream towards the two ports.
void OpenStreams(AU_RTPOutputSession& session, AU_Clock* clock, const uint16_t ports[2],
                 const AU_DecoderConfig configs[2], AU_OutputStream* streams[2]) {
  session.setClock(clock);
  session.setLocalBasePort(rtptest::FreePortPair());
  ASSERT_EQ(session.open(), 0);
  for (int i = 0; i < 2; ++i) {
    AU_StreamInfo info{};
    info.esId = uint32_t(201 - 100 * i);
    info.rtpPort = ports[i];
    info.payloadType = uint32_t(96 + i);
    ASSERT_EQ(session.createStream(&info, &streams[i]), 0);
    ASSERT_EQ(streams[i]->open(&configs[i]), 0);
  }
}

// A session on a clock that tests move, with a video and a sound stream, and a unit's bytes.
class RtpSessionTimeline : public testing::Test {
 protected:
  void SetUp() override {
    const uint16_t ports[2] = {video.port(), audio.port()};
    const AU_DecoderConfig configs[2] = {Config(4, 0x20, 90000), Config(5, 0x40, 48000)};
    ASSERT_NO_FATAL_FAILURE(OpenStreams(session, &clock, ports, configs, streams));
  }

  rtptest::Receiver video, audio;
  // Not before the receivers' start, in NTP seconds: what a receiver's time of arrival adds to.
  const double startNtp =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
      2208988800.0;
  MovableClock clock;
  AU_RTPOutputSession session{"127.0.0.1"};
  AU_OutputStream* streams[2] = {};
  Bytes bytes = Pattern(200, 5);
};

// Every stream's sender reports state one mapping of the session's media time to the time of
// day, whatever the session clock did between them and however late the sending thread
// sent them: here the clock is pulled back 150 ms after the video's first report and the
// sending thread is held past the sound's due time.
TEST_F(RtpSessionTimeline, EveryStreamsReportsMapMediaTimeAlike) {
  AU_AccessUnit picture = Unit(bytes, 9000, 9000);  // at 0.1 s
  ASSERT_EQ(streams[0]->writeAU(&picture), 0);
  const double videoOrigin = ReportedOrigin(video, 90000, 0.1);
  clock.shift = -150;
  session.scheduler()->lock();
  AU_AccessUnit sound = Unit(bytes, 9600, 9600);  // at 0.2 s
  ASSERT_EQ(streams[1]->writeAU(&sound), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  session.scheduler()->unlock();
  const double audioOrigin = ReportedOrigin(audio, 48000, 0.2);
  // Rounding only: a tick of either clock, the reports' microseconds.
  EXPECT_NEAR(audioOrigin, videoOrigin, 1e-4);
  EXPECT_EQ(session.close(), 0);
}

// Once the first report has stated the mapping, packets leave by it, not by the session clock:
// here the clock jumps 300 ms ahead (its estimate caught up with late arrivals) after the
// first picture, and the next picture still leaves no sooner than the reports place it.
TEST_F(RtpSessionTimeline, PacketsKeepLeavingByTheReportedMappingWhenTheClockMoves) {
  AU_AccessUnit first = Unit(bytes, 9000, 9000);  // at 0.1 s
  ASSERT_EQ(streams[0]->writeAU(&first), 0);
  const double origin = ReportedOrigin(video, 90000, 0.1);
  clock.shift = 300;
  AU_AccessUnit second = Unit(bytes, 54000, 54000);  // at 0.6 s
  ASSERT_EQ(streams[0]->writeAU(&second), 0);
  ASSERT_TRUE(video.receive([&] { return video.rtpPackets().size() >= 2; }, 60.0));
  // The second packet's arrival on the time of day, read no sooner than it came.
  double secondArrival = NAN;
  int packets = 0;
  for (const rtptest::Datagram& datagram : video.datagrams)
    if (!datagram.rtcp && ++packets == 2) secondArrival = startNtp + datagram.seconds;
  // The scheduler lets a packet go 5 ms early.
  EXPECT_GE(secondArrival, origin + 0.6 - 0.006);
  EXPECT_EQ(session.close(), 0);
}

// A session of a video and a sound stream towards two receivers, on a clock the test holds,
// at 900 ms until it moves it, and a unit's bytes.
class HeldSession : public testing::Test {
 protected:
  void SetUp() override { clock.time = 900; }
  void Open() {
    const uint16_t ports[2] = {video.port(), audio.port()};
    OpenStreams(session, &clock, ports, configs, streams);
  }

  rtptest::Receiver video, audio;
  HeldClock clock;
  AU_RTPOutputSession session{"127.0.0.1"};
  AU_DecoderConfig configs[2] = {Config(4, 0x20, 90000), Config(5, 0x40, 48000)};
  AU_OutputStream* streams[2] = {};
  Bytes bytes = Pattern(200, 5);
};

// Streams whose buffers take 2 s and 0.1 s to fill at their rates leave at the same delay
// after their content: with the session clock held at the content's time, the scheduler
// (holding every stream back by the largest delay and its slack) lets both go, and neither
// before; the sound, coded after its content, leaves no sooner for it. A video stream
// whose B pictures wait 80 ms behind their reference holds the whole session back by that as
// well: the sound leaves with the B pictures, 80 ms later, and the first picture, which no B
// picture is shown before, as early as the reference pictures after it.
class RtpSessionHold : public HeldSession, public testing::WithParamInterface<uint32_t> {};

TEST_P(RtpSessionHold, StreamsOfShortAndLongDelaysLeaveTogether) {
  const int64_t hold = GetParam() / 90, slack = AU_RTPScheduler::kSlackMs;
  configs[0].bufferSizeDB = 250000;  // 2 s at 1 Mbit/s
  configs[0].reorder = GetParam();
  configs[1].bufferSizeDB = 12500;  // 0.1 s
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(session.scheduler()->maxDelay(), 2000u);
  AU_AccessUnit picture = Unit(bytes, 90000, 90000), sound = Unit(bytes, 48000, 48000);  // at 1 s
  ASSERT_EQ(streams[0]->writeAU(&picture), 0);
  // The clock is held: what has not left by now leaves no sooner.
  EXPECT_FALSE(video.receive([&] { return !video.rtpPackets().empty(); }, 0.2));
  // The sound is coded after its content, short of the time both are due: the clock never
  // passes that time before the checks below.
  clock.time = 990 + slack;
  ASSERT_EQ(streams[1]->writeAU(&sound), 0);
  EXPECT_FALSE(video.receive([&] { return !video.rtpPackets().empty(); }, 0.1));
  EXPECT_FALSE(audio.receive([&] { return !audio.rtpPackets().empty(); }, 0.05));
  clock.time = 1000 + slack;
  EXPECT_TRUE(video.receive([&] { return !video.rtpPackets().empty(); }, 10.0));
  // A sender report with the picture may fix the session's time line to the time of day, so
  // when the sound leaves after it is not held to the test's clock.
  clock.time = 1000 + hold + slack;
  EXPECT_TRUE(audio.receive([&] { return !audio.rtpPackets().empty(); }, 10.0));
  EXPECT_EQ(session.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(RtpSession, RtpSessionHold, testing::Values(0u, 7200u));

// The first picture and sound unit are queued late for their time (their coders' first units
// on a busy machine): they leave together, and the session's whole schedule moves later by what
// they are late.
TEST_F(HeldSession, ALateStartMovesTheScheduleByItsLateness) {
  ASSERT_NO_FATAL_FAILURE(Open());
  clock.time = 1000 + AU_RTPScheduler::kSlackMs + 200;
  session.scheduler()->lock();
  AU_AccessUnit sound = Unit(bytes, 48000, 48000), picture = Unit(bytes, 90000, 90000);  // at 1 s
  ASSERT_EQ(streams[1]->writeAU(&sound), 0);
  ASSERT_EQ(streams[0]->writeAU(&picture), 0);
  session.scheduler()->unlock();
  EXPECT_TRUE(video.receive([&] { return !video.rtpPackets().empty(); }, 60.0));
  EXPECT_TRUE(audio.receive([&] { return !audio.rtpPackets().empty(); }, 60.0));
  EXPECT_EQ(session.scheduler()->startLateness(), 200);
  EXPECT_EQ(session.close(), 0);
}

// The sound unit is queued in time, the first picture 150 ms late (its coder's first picture on
// a busy machine): the sound waits for it, and both streams start on the schedule moved by that,
// neither late in a burst after the other started.
TEST_F(HeldSession, AStreamsLateFirstUnitMovesTheScheduleOfBoth) {
  ASSERT_NO_FATAL_FAILURE(Open());
  clock.time = 1000 + AU_RTPScheduler::kSlackMs;
  AU_AccessUnit sound = Unit(bytes, 48000, 48000), picture = Unit(bytes, 90000, 90000);  // at 1 s
  ASSERT_EQ(streams[1]->writeAU(&sound), 0);
  EXPECT_FALSE(audio.receive([&] { return !audio.rtpPackets().empty(); }, 0.2));
  session.scheduler()->lock();
  clock.time = 1000 + AU_RTPScheduler::kSlackMs + 150;
  ASSERT_EQ(streams[0]->writeAU(&picture), 0);
  session.scheduler()->unlock();
  EXPECT_TRUE(video.receive([&] { return !video.rtpPackets().empty(); }, 60.0));
  EXPECT_TRUE(audio.receive([&] { return !audio.rtpPackets().empty(); }, 60.0));
  EXPECT_EQ(session.scheduler()->startLateness(), 150);
  EXPECT_EQ(session.close(), 0);
}

// Whether a datagram is an RTCP compound that ends with a goodbye.
bool IsGoodbye(const rtptest::Datagram& datagram) {
  std::vector<rtptest::RtcpPart> parts;
  return datagram.rtcp && rtptest::SplitRtcp(datagram.bytes, &parts) && !parts.empty() &&
         parts.back().type == 203;
}

// A close sends every unit the session took, even one stamped far ahead of a clock that no
// longer moves (a stop on a machine too busy to send in time), and only then a goodbye on
// each stream; a session whose largest delay outlasts the stop's deadline (20 s of buffer) waits
// for its packets no later than that deadline, which the stop decided leaves 100 ms away.
TEST(RtpSession, CloseSendsEveryQueuedUnitThenAGoodbyePerStream) {
  for (const uint32_t bufferBytes : {0u, 2500000u}) {
    SCOPED_TRACE(bufferBytes);
    rtptest::Receiver video, audio;
    HeldClock clock;
    AU_RTPOutputSession session("127.0.0.1");
    AU_OutputStream* streams[2] = {};
    const uint16_t ports[2] = {video.port(), audio.port()};
    AU_DecoderConfig configs[2] = {Config(4, 0x20, 90000), Config(5, 0x40, 48000)};
    configs[0].bufferSizeDB = bufferBytes;
    ASSERT_NO_FATAL_FAILURE(OpenStreams(session, &clock, ports, configs, streams));
    Bytes bytes = Pattern(200, 5);
    for (int second = 1; second <= 10; ++second) {
      AU_AccessUnit picture = Unit(bytes, second * 90000, second * 90000);
      AU_AccessUnit sound = Unit(bytes, second * 48000, second * 48000);
      ASSERT_EQ(streams[0]->writeAU(&picture), 0);
      ASSERT_EQ(streams[1]->writeAU(&sound), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    {
      const media_test::StopByHand stop(bufferBytes > 0 ? start - media::kStopWait +
                                                              std::chrono::milliseconds(100)
                                                        : media::Deadline());
      EXPECT_EQ(session.close(), 0);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              10.0);
    // The receiver reads its data and control sockets in turn: the order between them is the
    // close's goodbye delay, not what it sees.
    for (rtptest::Receiver* receiver : {&video, &audio}) {
      auto goodbye = [receiver] {
        return std::any_of(receiver->datagrams.begin(), receiver->datagrams.end(), IsGoodbye);
      };
      EXPECT_TRUE(receiver->receive(
          [&] { return receiver->rtpPackets().size() >= 10 && goodbye(); }, 10.0));
      EXPECT_EQ(receiver->rtpPackets().size(), 10u);
    }
  }
}

// The goodbyes follow the last packets by the close's delay, counted from when those left: a
// close that a busy stop brings a second after them sends its goodbyes at once, adding no wait
// of its own to the stop.
TEST(RtpSession, ALateCloseSaysGoodbyeAtOnceAfterItsPacketsLeft) {
  rtptest::Receiver video, audio;
  HeldClock clock;
  clock.time = 1000;
  AU_RTPOutputSession session("127.0.0.1");
  AU_OutputStream* streams[2] = {};
  const uint16_t ports[2] = {video.port(), audio.port()};
  const AU_DecoderConfig configs[2] = {Config(4, 0x20, 90000), Config(5, 0x40, 48000)};
  ASSERT_NO_FATAL_FAILURE(OpenStreams(session, &clock, ports, configs, streams));
  Bytes bytes = Pattern(200, 5);
  AU_AccessUnit picture = Unit(bytes, 0, 0), sound = Unit(bytes, 0, 0);
  ASSERT_EQ(streams[0]->writeAU(&picture), 0);
  ASSERT_EQ(streams[1]->writeAU(&sound), 0);
  for (rtptest::Receiver* receiver : {&video, &audio})
    ASSERT_TRUE(receiver->receive([receiver] { return !receiver->rtpPackets().empty(); }, 10.0));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.close(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.3);
  for (rtptest::Receiver* receiver : {&video, &audio})
    EXPECT_TRUE(receiver->receive(
        [receiver] {
          return std::any_of(receiver->datagrams.begin(), receiver->datagrams.end(), IsGoodbye);
        },
        10.0));
}

TEST(RtpSession, NeedsADestinationAndDiscardsLocalOnlyStreams) {
  AU_RTPOutputSession none(nullptr);
  EXPECT_EQ(none.open(), 1001);
  AU_RTPOutputSession session("127.0.0.1");
  session.setSuppressLocalOnly(true);
  ASSERT_EQ(session.open(), 0);
  AU_StreamInfo info{};
  info.localOnly = 1;
  AU_OutputStream* stream = nullptr;
  ASSERT_EQ(session.createStream(&info, &stream), 0);
  AU_DecoderConfig config = Config(3, 0x02, 1000);
  EXPECT_EQ(stream->open(&config), 0);
  Bytes bytes = Pattern(10, 1);
  AU_AccessUnit unit = Unit(bytes, 0, 0);
  EXPECT_EQ(stream->writeAU(&unit), 0);
  uint32_t stats[AU_STATS_WORDS];
  EXPECT_EQ(stream->getStats(stats), 1004);
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
