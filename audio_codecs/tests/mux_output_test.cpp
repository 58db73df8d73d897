// Whole multiplexes of synthetic streams read back: layout of packs and slots,
// payload intact, times on the packets where units start, clock references.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mux_test_helpers.h"

namespace {

struct Config {
  int32_t kind;
  uint32_t muxRate;  // 0: variable
};

std::string ConfigName(const Config& c) {
  return std::string(c.kind == kMuxKindSystem ? "system" : "program") +
         (c.muxRate == 0 ? "_variable" : "_constant");
}

void PrintTo(const Config& c, std::ostream* os) { *os << ConfigName(c); }

class MuxOutput : public ::testing::TestWithParam<Config> {
 protected:
  static void SetUpTestSuite() {
    video_ = muxtest::SyntheticVideo(4, 12, 5000, true);
    audio_ = muxtest::SyntheticAudio(84);
  }
  // The rate the multiplexer runs at and its start delay in 90 kHz ticks.
  static int64_t Rate(const Config& c) {
    const int64_t sum = 1000000 + 192000;
    return c.muxRate != 0 ? c.muxRate : (sum + sum / 40) / 400 * 400;
  }
  static int64_t Origin(const Config& c) {
    const int32_t videoBuffer = c.kind == kMuxKindSystem ? 47104 : 237568;
    const double bytesPerSecond = Rate(c) / 8.0;
    const int64_t delay = static_cast<int64_t>(0.75 * videoBuffer * 90000 / bytesPerSecond) +
                          static_cast<int64_t>(0.75 * 4096 * 90000 / bytesPerSecond);
    return std::min<int64_t>(delay, 31500);
  }
  static std::vector<uint8_t> video_;
  static std::vector<uint8_t> audio_;
};

std::vector<uint8_t> MuxOutput::video_;
std::vector<uint8_t> MuxOutput::audio_;

// Unit starts: picture start codes, or audio frames every 576 bytes.
std::vector<size_t> UnitStarts(const std::vector<uint8_t>& es, bool video) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (video ? (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) : i % 576 == 0) {
      starts.push_back(i);
    }
  }
  return starts;
}

TEST_P(MuxOutput, PacksPayloadAndTimes) {
  const Config c = GetParam();
  const muxtest::MuxRun run = muxtest::MuxStreams(c.kind, video_, audio_, c.muxRate);
  ASSERT_TRUE(run.ok);
  const muxtest::ProgramStream ps = muxtest::ReadProgramStream(run.output);
  ASSERT_TRUE(ps.valid) << ps.error;
  EXPECT_EQ(ps.Payload(0xE0), video_);
  EXPECT_EQ(ps.Payload(0xC0), audio_);
  // Every fourth 2048-byte slot opens with a pack and system header; the last
  // slot holds the end code.
  EXPECT_EQ(run.output.size() % 2048, 0u);
  for (size_t k = 0; k < ps.packs.size(); ++k) {
    EXPECT_EQ(ps.packs[k].offset, k * 4 * 2048);
    EXPECT_TRUE(ps.packs[k].systemHeader);
  }

  const std::vector<size_t> pictures = UnitStarts(video_, true);
  const std::vector<size_t> frames = UnitStarts(audio_, false);
  const int temporal[12] = {2, 5, 3, 4, 8, 6, 7, 11, 9, 10, 14, 12};
  const int64_t origin = Origin(c);
  size_t videoAt = 0, audioAt = 0, pack = 0;
  for (const muxtest::Packet& p : ps.packets) {
    while (pack + 1 < ps.packs.size() && ps.packs[pack + 1].offset < p.offset) ++pack;
    const bool video = p.id == 0xE0;
    size_t& at = video ? videoAt : audioAt;
    const std::vector<size_t>& starts = video ? pictures : frames;
    const auto first = std::lower_bound(starts.begin(), starts.end(), at);
    const bool unitStarts = first != starts.end() && *first < at + p.payload.size();
    EXPECT_EQ(p.pts >= 0, unitStarts) << "packet at " << p.offset;
    if (unitStarts && p.pts >= 0) {
      const int64_t k = first - starts.begin();
      if (video) {
        EXPECT_EQ(p.pts, origin + 3600 * (12 * (k / 12) + temporal[k % 12])) << "picture " << k;
        EXPECT_EQ(p.dts, origin + 3600 * (k - 1)) << "picture " << k;
      } else {
        EXPECT_EQ(p.pts, origin + 2160 * k) << "frame " << k;
      }
      // Data arrives before the decoder needs it.
      EXPECT_LT(ps.packs[pack].scr, video ? p.dts : p.pts) << "packet at " << p.offset;
    }
    at += p.payload.size();
  }
}

TEST(MuxOutputClock, ConstantRateClockFollowsTheBytes) {
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(2, 12, 5000, true);
  const std::vector<uint8_t> audio = muxtest::SyntheticAudio(42);
  for (const Config c : {Config{kMuxKindSystem, 1400000}, Config{kMuxKindProgram, 1600000}}) {
    const muxtest::MuxRun run = muxtest::MuxStreams(c.kind, video, audio, c.muxRate);
    const muxtest::ProgramStream ps = muxtest::ReadProgramStream(run.output);
    ASSERT_TRUE(ps.valid) << ps.error;
    const int64_t rate = c.muxRate;
    for (const muxtest::Pack& pack : ps.packs) {
      const int64_t bytes = static_cast<int64_t>(pack.offset) + 9;
      const int64_t ticks27 =
          (bytes % rate * 216000000 + rate / 2) / rate + bytes / rate * 216000000;
      EXPECT_EQ(pack.scr, ticks27 / 300) << "pack at " << pack.offset;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MuxOutput,
    ::testing::Values(Config{kMuxKindSystem, 0}, Config{kMuxKindSystem, 1400000},
                      Config{kMuxKindProgram, 0}, Config{kMuxKindProgram, 1600000}),
    [](const ::testing::TestParamInfo<Config>& info) { return ConfigName(info.param); });

}  // namespace

namespace {

// Video that arrives as packets (form 2) loses its headers on the way in and
// comes out as the same elementary stream.
TEST(MuxForm2Output, PacketisedVideoComesOutAsItsElementaryStream) {
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(2, 12, 4000, true);
  const std::vector<uint8_t> audio = muxtest::SyntheticAudio(40);
  const muxtest::MuxRun first = muxtest::MuxStreams(kMuxKindProgram, video, audio);
  const muxtest::ProgramStream packets = muxtest::ReadProgramStream(first.output);
  ASSERT_TRUE(packets.valid) << packets.error;

  MuxHandle mux = MUX_Create(1, 0, 0, 0, kMuxKindProgram);
  const MuxVideoStreamInfo record = muxtest::VideoRecord(2, 2);
  ASSERT_EQ(MUX_AddVideoStream(mux, &record, 0), 0);
  ASSERT_EQ(MUX_Start(mux, 0, 0, 0, false, true), 1);
  std::vector<uint8_t> output;
  for (const muxtest::Packet& p : packets.packets) {
    if (p.id != 0xE0) continue;
    const size_t length = 6 + ((first.output[p.offset + 4] << 8) | first.output[p.offset + 5]);
    ASSERT_TRUE(MUX_PutData(mux, 0, first.output.data() + p.offset, static_cast<int32_t>(length)));
    const uint8_t* data = nullptr;
    int32_t size = 0;
    if (MUX_GetData(mux, &data, &size)) output.insert(output.end(), data, data + size);
  }
  ASSERT_TRUE(MUX_EndAll(mux));
  const uint8_t* data = nullptr;
  const int32_t size = MUX_GetOutputSize(mux);
  ASSERT_TRUE(MUX_ReadOutput(mux, &data, size));
  output.insert(output.end(), data, data + size);
  MUX_Destroy(mux);
  const muxtest::ProgramStream second = muxtest::ReadProgramStream(output);
  ASSERT_TRUE(second.valid) << second.error;
  EXPECT_EQ(second.Payload(0xE0), video);
}

// Input that is no MPEG at all is carried through without a hang or a crash.
TEST(MuxGarbageInput, IsCarriedThroughAndTheMultiplexEnds) {
  std::vector<uint8_t> video(300000), audio(60000);
  uint32_t seed = 12345;
  for (auto* bytes : {&video, &audio}) {
    for (uint8_t& b : *bytes) {
      seed = seed * 1664525 + 1013904223;
      b = static_cast<uint8_t>(seed >> 24);
    }
  }
  for (int32_t kind : {kMuxKindSystem, kMuxKindProgram}) {
    const muxtest::MuxRun run = muxtest::MuxStreams(kind, video, audio);
    ASSERT_TRUE(run.ok);
    const muxtest::ProgramStream ps = muxtest::ReadProgramStream(run.output);
    ASSERT_TRUE(ps.valid) << ps.error;
    EXPECT_EQ(ps.Payload(0xE0), video);
    EXPECT_EQ(ps.Payload(0xC0), audio);
  }
}

}  // namespace

namespace {

// SVCD: sectors of 2324 bytes, each a 14-byte pack header and one packet, the
// system header in the first only, PES headers without ES_rate.
TEST(MuxSvcdOutput, SectorsOfOnePacketEach) {
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(2, 12, 5000, true);
  const std::vector<uint8_t> audio = muxtest::SyntheticAudio(40);
  const muxtest::MuxRun run = muxtest::MuxStreams(kMuxKindSvcd, video, audio);
  ASSERT_TRUE(run.ok);
  const muxtest::ProgramStream ps = muxtest::ReadProgramStream(run.output);
  ASSERT_TRUE(ps.valid) << ps.error;
  EXPECT_EQ(ps.Payload(0xE0), video);
  EXPECT_EQ(ps.Payload(0xC0), audio);
  EXPECT_EQ(run.output.size() % 2324, 0u);
  for (size_t k = 0; k < ps.packs.size(); ++k) {
    EXPECT_EQ(ps.packs[k].offset, k * 2324);
    EXPECT_EQ(ps.packs[k].systemHeader, k == 0);
  }
  for (const muxtest::Packet& p : ps.packets) {
    EXPECT_EQ(run.output[p.offset + 7] & 0x10, 0) << "ES_rate in packet at " << p.offset;
  }
}

}  // namespace

namespace {

// VCD: two system-header sectors, then sectors 1200 ticks apart; each audio
// sector completed to 2324 bytes by 20 zero bytes (start flag set).
TEST(MuxVcdOutput, SectorsAFixedTimeApart) {
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(2, 12, 4600, true);
  const std::vector<uint8_t> audio = muxtest::SyntheticAudio(40);
  const muxtest::MuxRun run = muxtest::MuxStreams(kMuxKindVcd, video, audio);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.output.size() % 2324, 0u);
  const muxtest::ProgramStream ps = muxtest::ReadProgramStream(run.output);
  ASSERT_TRUE(ps.valid) << ps.error;
  EXPECT_EQ(ps.Payload(0xE0), video);
  EXPECT_EQ(ps.Payload(0xC0), audio);
  ASSERT_EQ(ps.packs.size(), run.output.size() / 2324);
  for (size_t k = 0; k < ps.packs.size(); ++k)
    EXPECT_EQ(ps.packs[k].scr, 1200 * static_cast<int64_t>(k));
  EXPECT_TRUE(ps.packs[0].systemHeader && ps.packs[1].systemHeader);
  for (const muxtest::Packet& p : ps.packets) {
    if (p.id == 0xC0 && p.pts >= 0) {
      EXPECT_EQ(p.pts, 22400);  // audio frames are timed from 20000 + 2 sectors
      break;
    }
  }
}

}  // namespace

namespace {

// Streams ended one by one drain before the end of the multiplex: the output
// is then padded to whole 2048-byte slots before the end code.
TEST(MuxDrainedOutput, PadsToWholeSlotsBeforeTheEndCode) {
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(1, 12, 3000, true);
  const std::vector<uint8_t> audio = muxtest::SyntheticAudio(30);
  for (int32_t kind : {kMuxKindSystem, kMuxKindProgram}) {
    MuxHandle mux = MUX_Create(1, 1, 0, 0, kind);
    const MuxVideoStreamInfo v = muxtest::VideoRecord(kind == kMuxKindSystem ? 1 : 2);
    const MuxAudioStreamInfo a = muxtest::AudioRecord();
    MUX_AddVideoStream(mux, &v, 0);
    MUX_AddAudioStream(mux, &a, 0);
    ASSERT_EQ(MUX_Start(mux, 0, 0, 0, false, true), 2);
    std::vector<uint8_t> output;
    const auto collect = [&] {
      const uint8_t* data = nullptr;
      int32_t size = 0;
      while (MUX_GetData(mux, &data, &size)) output.insert(output.end(), data, data + size);
    };
    ASSERT_TRUE(MUX_PutData(mux, 0, video.data(), static_cast<int32_t>(video.size())));
    ASSERT_TRUE(MUX_PutData(mux, 1, audio.data(), static_cast<int32_t>(audio.size())));
    ASSERT_TRUE(MUX_EndStream(mux, 0));
    ASSERT_TRUE(MUX_EndStream(mux, 1));
    collect();
    EXPECT_EQ(output.size() % 2048, 0u);
    ASSERT_GE(output.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(output.end() - 4, output.end()),
              (std::vector<uint8_t>{0, 0, 1, 0xB9}));
    EXPECT_TRUE(MUX_EndAll(mux));
    EXPECT_EQ(MUX_GetOutputSize(mux), 0);
    const muxtest::ProgramStream ps = muxtest::ReadProgramStream(output);
    ASSERT_TRUE(ps.valid) << ps.error;
    EXPECT_EQ(ps.Payload(0xE0), video);
    EXPECT_EQ(ps.Payload(0xC0), audio);
    MUX_Destroy(mux);
  }
}

}  // namespace

namespace {

uint32_t Read32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// DVD: 2048-byte packs in VOBUs, each opened by a navigation pack whose search
// entries link the units; only the first packet of each stream states its
// buffer; no end code.
TEST(MuxDvdOutput, VobusOpenWithNavigationPacks) {
  const std::vector<uint8_t> video = muxtest::SyntheticVideo(8, 12, 12000, true);
  const std::vector<uint8_t> audio = muxtest::SyntheticAudio(160);
  const muxtest::MuxRun run = muxtest::MuxStreams(kMuxKindDvd, video, audio);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.output.size() % 2048, 0u);
  std::vector<uint8_t> ended = run.output;
  ended.insert(ended.end(), {0, 0, 1, 0xB9});  // the reader wants an end code
  const muxtest::ProgramStream ps = muxtest::ReadProgramStream(ended);
  ASSERT_TRUE(ps.valid) << ps.error;
  EXPECT_EQ(ps.Payload(0xE0), video);
  EXPECT_EQ(ps.Payload(0xC0), audio);
  ASSERT_EQ(ps.packs.size(), run.output.size() / 2048);
  std::vector<size_t> navs;
  for (size_t k = 0; k < ps.packs.size(); ++k) {
    EXPECT_EQ(ps.packs[k].offset, k * 2048);
    if (k > 0) {
      EXPECT_GT(ps.packs[k].scr, ps.packs[k - 1].scr) << "pack " << k;
    }
    if (ps.packs[k].systemHeader) navs.push_back(k);
  }
  ASSERT_GE(navs.size(), 3u);
  EXPECT_EQ(navs[0], 0u);
  for (size_t i = 0; i < navs.size(); ++i) {
    const size_t at = navs[i] * 2048;
    const uint32_t packs =
        static_cast<uint32_t>((i + 1 < navs.size() ? navs[i + 1] : ps.packs.size()) - navs[i]);
    EXPECT_EQ(Read32(run.output, at + 45), navs[i]);      // nv_pck_lbn
    EXPECT_EQ(Read32(run.output, at + 1039), packs - 1);  // vobu_ea
    const bool last = i + 1 == navs.size();
    EXPECT_EQ(Read32(run.output, at + 1265), last ? 0x3FFFFFFFu : 0x80000000u | packs);
    const uint32_t previous = i == 0 ? 0 : static_cast<uint32_t>(navs[i] - navs[i - 1]);
    EXPECT_EQ(Read32(run.output, at + 1349), i == 0 ? 0x3FFFFFFFu : 0x80000000u | previous);
    // Each unit's first data pack is video with times, starting at a GOP.
    if (navs[i] + 1 < ps.packs.size()) {
      const size_t data = (navs[i] + 1) * 2048;
      EXPECT_EQ(run.output[data + 17], 0xE0) << "VOBU " << i;
      EXPECT_NE(run.output[data + 21] & 0xC0, 0) << "VOBU " << i;
    }
  }
  // The buffer field (extension flag) only in each stream's first packet.
  bool videoSeen = false, audioSeen = false;
  for (const muxtest::Packet& p : ps.packets) {
    if (p.id != 0xE0 && p.id != 0xC0) continue;
    bool& seen = p.id == 0xE0 ? videoSeen : audioSeen;
    EXPECT_EQ(run.output[p.offset + 7] & 1, seen ? 0 : 1) << "packet at " << p.offset;
    seen = true;
  }
}

}  // namespace
