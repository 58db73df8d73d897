// Header bytes, packet sizing, framing and clock arithmetic of the multiplexer.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_codecs/internal/byte_fifo.h"
#include "audio_codecs/mux/audio_stream.h"
#include "audio_codecs/mux/dvd_nav_pack.h"
#include "audio_codecs/mux/mpeg1_pack_writer.h"
#include "audio_codecs/mux/mpeg2_pack_writer.h"
#include "audio_codecs/mux/mux_scheduler.h"
#include "audio_codecs/mux/mux_time.h"
#include "audio_codecs/mux/packet_sizing.h"
#include "audio_codecs/mux/vcd_multiplexer.h"
#include "audio_codecs/mux/vcd_sectors.h"

namespace {

using namespace mux;

// Checks the multiplexer's building blocks one by one, without running a multiplex. Header tests
// attach a pack writer to a byte FIFO, write one structure and compare its bytes as hex text.
// Sizing tests hand a packet description to the functions that split a slot or sector into header,
// stuffing, payload and padding. The rest covers frame lengths, the scheduler's clock, VCD timing
// and DVD time codes, mostly through tables whose rows sit on either side of a limit.
std::string Hex(const audio::ByteFifo& fifo) {
  std::string text;
  // Two hex digits and the terminator that snprintf writes.
  char byte[3];
  for (int32_t i = 0; i < fifo.GetFill(); ++i) {
    // Reads from the front without consuming, so a test that writes a second header must empty the
    // FIFO first.
    std::snprintf(byte, sizeof byte, "%02x", fifo.GetReadPointer()[i]);
    text += byte;
  }
  return text;
}

struct WriterFixture {
  // The writer is held by reference and writes into `out`, so writer and fixture must both live
  // through the test. The default 3054 is 1221600 / 400 and appears in the MPEG-1 headers as
  // 8017dd: 3054 * 2 + 1 = 0x17DD, with a marker bit in front.
  explicit WriterFixture(PackWriter& w, uint32_t rateField = 3054) : writer(w) {
    out.Open(8192, true);
    writer.Attach(&out, rateField);
  }
  PackWriter& writer;
  audio::ByteFifo out;
};

// Needs all 33 bits, so the headers must also carry the bit that a 32-bit value would lose.
constexpr int64_t kScr = 0x123456789;

TEST(MuxHeaders, Mpeg1PackHeader) {
  Mpeg1PackWriter writer;
  WriterFixture f(writer);
  EXPECT_EQ(writer.WritePackHeader(kScr * 300), 12);
  // The clock is split into 3, 15 and 15 bits, each followed by a marker bit: 100 gives 29, 0x468A
  // gives 8d15 and 0x6789 gives cf13.
  EXPECT_EQ(Hex(f.out), "000001ba298d15cf138017dd");
}

TEST(MuxHeaders, Mpeg2PackHeaderCarriesTheExtension) {
  Mpeg2PackWriter writer(true);
  WriterFixture f(writer);
  EXPECT_EQ(writer.WritePackHeader(kScr * 300 + 123), 14);
  // The extension 123 sits in front of the last marker bit of the clock: 123 * 2 + 1 = 0xF7. The
  // rate has two marker bits here, 3054 * 4 + 3 = 0x2FBB, and f8 announces no stuffing.
  EXPECT_EQ(Hex(f.out), "000001ba6634573c4cf7002fbbf8");
}

// Written times wrap like the 33-bit field they fill, not at 24 hours.
TEST(MuxHeaders, WrittenTimesWrapModulo2Pow33) {
  struct Case {
    int64_t ticks90, written;
  };
  // The first row is five ticks past 24 hours and stays unchanged. The negative row needs division
  // that rounds down: -3600 * 300 + 7 must give -3600 and 7, where C++ division would give -3599
  // and -293.
  const Case cases[] = {
      {7776000005, 7776000005}, {(int64_t{1} << 33) + 5, 5}, {-3600, (int64_t{1} << 33) - 3600}};
  for (const Case& c : cases) {
    const WrittenTime t = ToWrittenTime(c.ticks90 * 300 + 7);
    EXPECT_EQ(static_cast<int64_t>(t.base), c.written);
    EXPECT_EQ(t.extension, 7u);
  }
}

TEST(MuxHeaders, SystemHeaderListsEveryStream) {
  Mpeg1PackWriter writer;
  WriterFixture f(writer);
  SystemHeaderFields fields;
  fields.rateBound = 3054;
  fields.audioBound = 1;
  fields.videoBound = 1;
  fields.streams = {{0xE0, 47104}, {0xC0, 4096}};
  EXPECT_EQ(writer.WriteSystemHeader(fields), 18);
  // The length 000c counts the 12 bytes after it. Buffer sizes are in units of 1024 for video and
  // 128 for audio: e02e holds 46 * 1024 = 47104 and c020 holds 32 * 128 = 4096.
  EXPECT_EQ(Hex(f.out), "000001bb000c8017dd04a1ffe0e02ec0c020");
}

TEST(MuxHeaders, Mpeg1PacketHeaders) {
  Mpeg1PackWriter writer;
  WriterFixture f(writer);
  MuxPacketInfo info;
  info.streamId = 0xE0;
  info.bufferSize = 47104;
  info.pts = 3600 * 300;
  info.dts = 0;
  info.timeFlags = kPtsAndDts;
  EXPECT_EQ(writer.SizesFor(info).full, 18);
  EXPECT_EQ(writer.SizesFor(info).minimum, 9);
  writer.WritePacketHeader(info, 100, 18, 2);
  // The length 0x72 = 114 is 2 stuffing bytes, the 12 header bytes behind the length field and 100
  // of payload. The stuffing stands before the buffer field, and 1c21 is the PTS 3600 with its
  // marker bit.
  EXPECT_EQ(Hex(f.out), "000001e00072ffff602e3100011c211100010001");
  // Empties the FIFO so that the next comparison sees only the second header.
  f.out.Consume(f.out.GetFill());
  info.streamId = 0xC0;
  info.bufferSize = 4096;
  info.timeFlags = kNoTimes;
  writer.WritePacketHeader(info, 7, 9, 0);
  EXPECT_EQ(Hex(f.out), "000001c0000a40200f");
}

TEST(MuxHeaders, Mpeg2PesHeaderWithEsRateAndBufferField) {
  Mpeg2PackWriter writer(true);
  WriterFixture f(writer);
  MuxPacketInfo info;
  info.streamId = 0xC0;
  info.bufferSize = 4096;
  info.pts = 3600 * 300;
  info.timeFlags = kPtsOnly;
  EXPECT_EQ(writer.SizesFor(info).full, 20);
  EXPECT_EQ(writer.SizesFor(info).minimum, 15);
  writer.WritePacketHeader(info, 10, 20, 1);
  // The length 0x19 = 25 is 14 header bytes, 1 stuffing byte and 10 of payload. The inner length
  // 0c = 12 covers PTS (5), ES_rate (3), the extension with the buffer field (3) and the stuffing,
  // which comes last here.
  EXPECT_EQ(Hex(f.out),
            "000001c000198191"
            "0c"
            "2100011c21"
            "8017dd"
            "1e4020"
            "ff");
  Mpeg2PackWriter plain(false);
  info.streamId = 0xE0;
  info.timeFlags = kPtsAndDts;
  // Without ES_rate: 9 fixed bytes, 10 for PTS and DTS and 3 for the buffer field.
  EXPECT_EQ(plain.SizesFor(info).full, 22);
}

TEST(MuxHeaders, PaddingPackets) {
  struct Case {
    bool mpeg2;
    int32_t bytes;
    const char* hex;
  };
  // The byte count is that of the whole packet, so the length field holds 6 less. MPEG-1 needs at
  // least 7 bytes because of its 0f byte; MPEG-2 can do with the bare 6.
  const Case cases[] = {
      {false, 7, "000001be00010f"},     {false, 8, "000001be0002ff0f"},
      {false, 9, "000001be00030fffff"}, {true, 6, "000001be0000"},
      {true, 8, "000001be0002ffff"},
  };
  for (const Case& c : cases) {
    Mpeg1PackWriter one;
    Mpeg2PackWriter two(true);
    // The cast gives both branches the common base type, which two sibling classes would otherwise
    // lack, and the reference binds to the writer itself.
    PackWriter& writer = c.mpeg2 ? static_cast<PackWriter&>(two) : one;
    WriterFixture f(writer);
    writer.WritePadding(c.bytes);
    EXPECT_EQ(Hex(f.out), c.hex);
  }
}

MuxPacketInfo VideoInfo(int64_t available, int32_t bufferFree, int64_t offset) {
  MuxPacketInfo info;
  info.streamId = 0xE0;
  info.bytesAvailable = available;
  info.bufferFree = bufferFree;
  info.firstUnitOffset = offset;
  // A negative offset means that no unit starts in the data at hand, so there are no times to
  // write.
  info.timeFlags = offset >= 0 ? kPtsAndDts : kNoTimes;
  return info;
}

TEST(MuxPacketSizing, VideoPackets) {
  const HeaderSizes sizes{18, 9};  // MPEG-1 with PTS and DTS
  const int32_t room = 2018;       // a slot of 2048 behind a pack and system header
  struct Case {
    MuxPacketInfo info;
    PacketLayout expected;
  };
  // The room is 2048 - 12 - 18 = 2018, leaving 2000 bytes of payload with times and 2009 without.
  // A 4-byte start code at 1996 ends exactly at 2000 and fits; at 1997 it would be cut, so the
  // payload ends at 1996 and 2018 - 9 - 1996 = 13 bytes remain as rest.
  const Case cases[] = {
      // No unit in reach: all the room without times.
      {VideoInfo(100000, 47104, -1), {2009, 9, kNoTimes, 0}},
      {VideoInfo(100000, 47104, 2009), {2009, 9, kNoTimes, 0}},
      // The start code fits wholly with the times.
      {VideoInfo(100000, 47104, 1000), {2000, 18, kPtsAndDts, 0}},
      {VideoInfo(100000, 47104, 1996), {2000, 18, kPtsAndDts, 0}},
      // Reachable without times but cut with them: stop one byte before it.
      {VideoInfo(100000, 47104, 1997), {1996, 9, kNoTimes, 13}},
      {VideoInfo(100000, 47104, 2008), {2007, 9, kNoTimes, 2}},
      // Bounded by what is available and by the decoder buffer.
      {VideoInfo(500, 47104, 0), {500, 18, kPtsAndDts, 1500}},
      {VideoInfo(100000, 700, 10), {700, 18, kPtsAndDts, 1300}},
      // A start code at the front of a payload too short to hold it whole.
      {VideoInfo(3, 47104, 0), {3, 18, kPtsAndDts, 1997}},
  };
  for (const Case& c : cases) {
    const PacketLayout got = SizeVideoPacket(c.info, room, sizes);
    EXPECT_EQ(got.payload, c.expected.payload) << "offset " << c.info.firstUnitOffset;
    EXPECT_EQ(got.header, c.expected.header);
    EXPECT_EQ(got.timeFlags, c.expected.timeFlags);
    EXPECT_EQ(got.rest, c.expected.rest);
  }
}

TEST(MuxPacketSizing, AudioPacketsCarryTimesOnlyWhenAFrameStartsInThem) {
  const HeaderSizes sizes{13, 9};
  MuxPacketInfo info;
  info.streamId = 0xC0;
  info.bytesAvailable = 5000;
  info.timeFlags = kPtsOnly;
  info.firstUnitOffset = 100;
  PacketLayout got = SizeOtherPacket(info, 2018, sizes);
  EXPECT_EQ(got.payload, 2005);
  EXPECT_EQ(got.timeFlags, kPtsOnly);
  // The next frame starts at offset 100, beyond these 50 bytes, so the times are dropped and the
  // shorter header is used.
  info.bytesAvailable = 50;  // the last bytes of a frame
  got = SizeOtherPacket(info, 2018, sizes);
  EXPECT_EQ(got.payload, 50);
  EXPECT_EQ(got.timeFlags, kNoTimes);
  EXPECT_EQ(got.rest, 2018 - 9 - 50);
}

TEST(MuxFraming, FrameLengthsByLayer) {
  struct Case {
    int32_t kind;
    uint32_t bitRate, sampleRate;
    int32_t length, padding;
  };
  const Case cases[] = {{32, 224000, 44100, 731, 1},
                        {16, 192000, 48000, 192, 4},
                        {512, 64000, 22050, 417, 1},
                        {32, 192000, 48000, 576, 1}};
  for (const Case& c : cases) {
    const AudioFraming framing = FramingFor(c.kind, c.bitRate, c.sampleRate);
    EXPECT_EQ(framing.frameLength, c.length);
    EXPECT_EQ(framing.paddingStep, c.padding);
  }
}

TEST(MuxClock, ConstantRateFollowsTheByteCountExactly) {
  MuxScheduler scheduler({}, 2041, true, 1200000);
  for (int i = 0; i < 1000; ++i) scheduler.Advance(150);
  // 1000 steps of 150 bytes are 1,200,000 bits, exactly one second of the 27 MHz clock.
  EXPECT_EQ(scheduler.Clock(), 90000 * 300);
  scheduler.Advance(9);
  EXPECT_EQ(scheduler.Clock(), 90000 * 300 + 1620);
}

TEST(MuxClock, VariableRateRoundsEachStepUp) {
  MuxScheduler scheduler({}, 2041, false, 1221600);
  scheduler.Advance(9);
  // 9 bytes take 1591.36 ticks, so the clock moves by 1592.
  EXPECT_EQ(scheduler.Clock(), 9 * 216000000LL / 1221600 + 1);
}

TEST(MuxVcd, RateAndSectorTimeFollowTheVideoRate) {
  struct Case {
    uint32_t video, rate;
    int64_t ticks;
  };
  // The rate is the lowest multiple of 1411200 for the video, with the first step at 1152000
  // inclusive. Rate and sector time change inversely, so a sector stands for 2352 bytes in each
  // row.
  const Case cases[] = {{1150000, 1411200, 1200},
                        {1152000, 1411200, 1200},
                        {1152001, 2822400, 600},
                        {2528000, 2822400, 600},
                        {2600000, 4233600, 400}};
  for (const Case& c : cases) {
    const VcdTiming t = VcdTimingFor(c.video);
    EXPECT_EQ(t.rate, c.rate) << c.video;
    EXPECT_EQ(t.sectorTicks, c.ticks) << c.video;
  }
}

// Sector bytes: 12 (pack) + header + stuffing + payload (+ zero byte) + padding.
int32_t SectorBytes(const VcdSector& s) {
  return 12 + s.header + s.stuffing + s.payload + (s.zeroByte ? 1 : 0) + s.padding;
}

MuxPacketInfo SectorInfo(uint8_t id, int64_t available, int64_t offset, int32_t flags) {
  MuxPacketInfo info;
  info.streamId = id;
  info.bytesAvailable = available;
  info.bufferFree = 47104;
  info.firstUnitOffset = offset;
  info.timeFlags = offset >= 0 ? flags : kNoTimes;
  return info;
}

TEST(MuxVcd, AudioSectors) {
  struct Case {
    int64_t available;
    bool ended;
    int32_t payload, stuffing, padding, bytes;
  };
  // A full sector is 12 + 13 + 2279 = 2304 bytes. At the end 4 of these are reserved, so 2279
  // bytes no longer fit: 2271 go out with 8 of padding, and 8 bytes wait for another sector. With
  // 2272 the gap of 3 is too small for a padding packet and becomes stuffing.
  const Case cases[] = {
      {5000, false, 2279, 0, 0, 2304},
      {2279, true, 2271, 0, 8, 2304},
      {2272, true, 2272, 3, 0, 2300},
      {1000, true, 1000, 1, 1274, 2300},  // the last sector keeps 4 bytes for the end code
  };
  for (const Case& c : cases) {
    const VcdSector s = VcdAudioSector(SectorInfo(0xC0, c.available, 10, kPtsOnly), c.ended);
    EXPECT_EQ(s.payload, c.payload) << c.available;
    EXPECT_EQ(s.header, 13);
    EXPECT_EQ(s.stuffing, c.stuffing) << c.available;
    EXPECT_EQ(s.padding, c.padding) << c.available;
    EXPECT_EQ(SectorBytes(s), c.bytes) << c.available;
  }
}

TEST(MuxVcd, VideoSectorsFillTheSector) {
  struct Case {
    MuxPacketInfo info;
    bool ended;
    int32_t payload, timeFlags;
    bool zeroByte;
  };
  // With both times the payload is 2324 - 12 - 18 = 2294, so a start code at 2293 would be cut and
  // the sector stops before it, at an even 2292. In the last sectors an odd rest such as 777 is
  // kept whole and followed by a zero byte.
  const Case cases[] = {
      {SectorInfo(0xE0, 100000, -1, kNoTimes), false, 2302, kNoTimes, false},
      {SectorInfo(0xE0, 100000, 500, kPtsAndDts), false, 2294, kPtsAndDts, false},
      {SectorInfo(0xE0, 100000, 2293, kPtsAndDts), false, 2292, kNoTimes, false},
      {SectorInfo(0xE0, 1001, 0, kPtsOnly), false, 1000, kPtsOnly, false},  // rounded down to even
      {SectorInfo(0xE0, 100000, 10, kPtsAndDts), true, 2294, kPtsAndDts, false},
      {SectorInfo(0xE0, 2285, 10, kPtsAndDts), true, 2280, kPtsAndDts, false},
      {SectorInfo(0xE0, 777, 10, kPtsAndDts), true, 777, kPtsAndDts, true},
      {SectorInfo(0xE0, 777, 800, kPtsAndDts), true, 777, kNoTimes, true},
  };
  for (const Case& c : cases) {
    const VcdSector s = c.ended ? VcdLastVideoSectors(c.info) : VcdVideoSector(c.info);
    EXPECT_EQ(s.payload, c.payload) << c.info.bytesAvailable << " " << c.info.firstUnitOffset;
    EXPECT_EQ(s.timeFlags, c.timeFlags) << c.info.bytesAvailable << " " << c.info.firstUnitOffset;
    EXPECT_EQ(s.zeroByte, c.zeroByte);
    EXPECT_EQ(SectorBytes(s), 2324);
    EXPECT_LE(s.stuffing, 16);
    // An MPEG-1 padding packet cannot be shorter than 7 bytes, so smaller gaps must be closed with
    // stuffing.
    EXPECT_TRUE(s.padding == 0 || s.padding >= 7);
  }
}

TEST(MuxDvd, TimeCodes) {
  struct Case {
    int64_t ticks;
    float rate;
    std::array<uint8_t, 4> code;
  };
  // Hours, minutes and seconds are BCD; the last byte adds 0x40 at 25 or 0xC0 at 29.97 to a BCD
  // frame number counted from 1. Half a second is 12.5 frames and gives frame 13, hence 0x53.
  const Case cases[] = {
      {0, 25.0f, {0x00, 0x00, 0x00, 0x41}},
      {90000LL * 3661 + 45000, 25.0f, {0x01, 0x01, 0x01, 0x53}},
      {90000LL * 59 + 89999,
       25.0f,
       {0x00, 0x01, 0x00, 0x40}},  // frame 25 carries into the next second
      {90000LL * 10 + 3003, 29.97f, {0x00, 0x00, 0x10, 0xC1}},
  };
  for (const Case& c : cases) EXPECT_EQ(DvdTimeCode(c.ticks, c.rate), c.code) << c.ticks;
}

}  // namespace
