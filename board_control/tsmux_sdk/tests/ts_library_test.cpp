// The transport-stream multiplexer driven as the component drives it: records
// made field by field, input through the input callback, output gathered from
// the output callback.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "board_control/tsmux_sdk/es_units.h"
#include "board_control/tsmux_sdk/mp2tsmssdk.h"
#include "board_control/tsmux_sdk/tests/ts_test_helpers.h"
#include "board_control/tsmux_sdk/ts_multiplexer.h"

namespace {

using tsmux::TsMultiplexer;

// One stream's input: bytes handed out in pieces of at most `piece`.
struct Feed {
  std::vector<std::uint8_t> bytes;
  // Bytes handed out so far. Input advances it, and RunToEnd counts it as progress.
  std::size_t at = 0;
  std::size_t piece = 4096;
};

// One test's whole state. MakeRecord stores the addresses of the harness and of both feeds in the
// record, so a harness must stay in place while a multiplexer made from it still steps.
struct Harness {
  std::vector<std::uint8_t> out;
  std::vector<int> errors;
  Feed video, audio;
};
// Error reaches the harness through this pointer and ignores its context argument; the fixture
// sets it before each test and clears it afterwards.
Harness* current = nullptr;

void Output(void* context, const std::uint8_t* data, std::int32_t count) {
  auto* h = static_cast<Harness*>(context);
  h->out.insert(h->out.end(), data, data + count);
}
void Error(void*, int code, const char*, const char*, const char*) {
  current->errors.push_back(code);
}
// Pull offers an empty buffer, so each call fills from base and never wraps. Once the feed is used
// up n is 0, read stays equal to write, and Pull takes that as the end of the stream.
void Input(void* stream, tsmux::InputBuffer* b) {
  auto* feed = static_cast<Feed*>(stream);
  if (b->ended || b->read != b->write) return;
  // One byte stays free because read equal to write means empty, not full.
  const std::size_t n =
      std::min({feed->piece, feed->bytes.size() - feed->at, std::size_t(b->size - 1)});
  std::memcpy(b->base, feed->bytes.data() + feed->at, n);
  feed->at += n;
  b->read = b->base;
  b->write = b->base + n;
}
// In the field order of Callbacks. With no hold callback, Step never holds back.
const tsmux::Callbacks kCallbacks{nullptr, Output, Error, nullptr, Input};

// The defaults pass ReadSettings. The PCR shares the video PID, so packets without payload turn up
// among the video's.
struct Record {
  std::uint32_t videoPid = 0x31, audioPid = 0x34, pcrPid = 0x31, pmtPid = 0x30;
  std::uint32_t videoPes = 0xE0, audioPes = 0xC0;
  std::int32_t videoUnits = 1, audioUnits = 3;
  bool align = false, copyright = false;
};

// T is named at each call because it sets the width written: 10 as a double fills eight bytes, as
// an int only four.
template <class T>
void Put(std::array<std::uint8_t, tsmux::kConfigBytes>& r, std::size_t offset, T value) {
  std::memcpy(r.data() + offset, &value, sizeof value);
}

std::array<std::uint8_t, tsmux::kConfigBytes> MakeRecord(const Record& c, Harness& h) {
  std::array<std::uint8_t, tsmux::kConfigBytes> r{};
  Put<void*>(r, tsmux::kContextOffset, &h);
  Put<double>(r, tsmux::kPatRateOffset, 10);
  Put<double>(r, tsmux::kPmtRateOffset, 10);
  Put<std::int32_t>(r, tsmux::kStreamIdOffset, 1);
  Put<std::int32_t>(r, tsmux::kMuxRateOffset, 10);
  // With the defaults this is 0x31 | 0x30 << 13 = 0x60031.
  Put<std::uint32_t>(r, tsmux::kProgramPidsOffset, tsmux::ProgramPids(c.pcrPid, c.pmtPid));
  Put<std::int32_t>(r, tsmux::kProgramNumberOffset, 1);
  Put<std::int32_t>(r, tsmux::kPcrPeriodOffset, 90);
  Put<std::uint32_t>(r, tsmux::kVideoOffset, tsmux::StreamWord(c.videoPid, c.align, c.copyright));
  Put<std::int32_t>(r, tsmux::kVideoOffset + tsmux::kStreamUnits, c.videoUnits);
  Put<std::uint32_t>(r, tsmux::kVideoOffset + tsmux::kStreamPesId, c.videoPes);
  Put<void*>(r, tsmux::kVideoOffset + tsmux::kStreamInput, &h.video);
  Put<std::uint32_t>(r, tsmux::kAudioOffset, tsmux::StreamWord(c.audioPid, c.align, c.copyright));
  Put<std::int32_t>(r, tsmux::kAudioOffset + tsmux::kStreamUnits, c.audioUnits);
  Put<std::uint32_t>(r, tsmux::kAudioOffset + tsmux::kStreamPesId, c.audioPes);
  Put<void*>(r, tsmux::kAudioOffset + tsmux::kStreamInput, &h.audio);
  return r;
}

class TsLibrary : public ::testing::Test {
 protected:
  void SetUp() override { current = &h_; }
  void TearDown() override { current = nullptr; }

  // A refused record leaves mux_ as it was and its code in h_.errors. The multiplexer keeps its
  // own copy of the settings, so the local record may go once this returns.
  bool Open(const Record& c) {
    const auto record = MakeRecord(c, h_);
    tsmux::Settings settings;
    if (!tsmux::ReadSettings(record.data(), kCallbacks, settings)) return false;
    mux_ = std::make_unique<TsMultiplexer>(settings, kCallbacks);
    return true;
  }
  // Steps to the end as the component does at stop; every step that says
  // "again" has taken input or written output.
  void RunToEnd() {
    // The bound ends a run that makes progress for ever, such as one writing null packets without
    // end.
    for (int step = 0; step < 1000000; ++step) {
      const std::size_t before = h_.out.size() + h_.video.at + h_.audio.at;
      const double result = mux_->Step();
      // Leaves on kNeedInput as well as on kFinished; a test that cares which one has to ask.
      if (result != tsmux::kMayContinue) return;
      // A failed ASSERT returns from this function only, and the calling test goes on.
      ASSERT_GT(h_.out.size() + h_.video.at + h_.audio.at, before)
          << "step " << step << " made no progress";
    }
    FAIL() << "no end";
  }

  Harness h_;
  std::unique_ptr<TsMultiplexer> mux_;
  audio_test::TempDir dir_;
};

TEST_F(TsLibrary, RecordsWithClashingOrReservedPidsAreRefused) {
  struct Case {
    const char* what;
    Record record;
    int code;
  };
  // Each case spoils the default record in one respect. ReadSettings checks PIDs, then PES ids,
  // then rates, and stops at the first failure, so a case must pass the checks ahead of its own.
  const auto with = [](auto change) {
    Record r;
    change(r);
    return r;
  };
  for (const Case& c : {
           Case{"video PID in the reserved range", with([](Record& r) { r.videoPid = 0x0F; }),
                tsmux::kBadPid},
           Case{"audio PID of the null packets", with([](Record& r) { r.audioPid = 0x1FFF; }),
                tsmux::kBadPid},
           Case{"PAT PID for the PMT", with([](Record& r) { r.pmtPid = 0; }), tsmux::kBadPid},
           Case{"video and audio on one PID", with([](Record& r) { r.audioPid = r.videoPid; }),
                tsmux::kBadPid},
           Case{"PMT on the video PID", with([](Record& r) { r.pmtPid = r.videoPid; }),
                tsmux::kBadPid},
           Case{"PMT on the PCR PID", with([](Record& r) { r.pcrPid = 0x40, r.pmtPid = 0x40; }),
                tsmux::kBadPid},
           Case{"audio id for video", with([](Record& r) { r.videoPes = 0xC0; }), tsmux::kBadPesId},
           Case{"no units per PES", with([](Record& r) { r.audioUnits = 0; }), tsmux::kBadRate},
       }) {
    // Cleared for each case, so that the comparison below also proves a refusal is reported
    // exactly once.
    h_.errors.clear();
    EXPECT_FALSE(Open(c.record)) << c.what;
    EXPECT_EQ(h_.errors, std::vector<int>{c.code}) << c.what;
  }
  // 0x1FFE is the highest PID accepted, one below that of the null packets.
  EXPECT_TRUE(Open(with([](Record& r) { r.pcrPid = 0x1FFE; })));  // a PCR of its own
}

// Input with no sequence header or sync is taken in and dropped to the end,
// without a packet written.
TEST_F(TsLibrary, InputWithoutSyncNeverSpins) {
  ASSERT_TRUE(Open(Record{}));
  h_.video.bytes.assign(100000, 0x00);
  h_.audio.bytes.assign(20000, 0x55);
  RunToEnd();
  EXPECT_TRUE(h_.out.empty());
  // With nothing queued, Pull goes on asking, and both inputs are smaller than the limits on what
  // may be held.
  EXPECT_EQ(h_.video.at, h_.video.bytes.size());
  // RunToEnd may also have stopped on kNeedInput, so a further step has to confirm the end.
  EXPECT_EQ(mux_->Step(), tsmux::kFinished);
}

struct PesCase {
  const char* name;
  std::int32_t videoUnits, audioUnits;
  bool align, copyright;
};
// gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PesCase& c, std::ostream* os) { *os << c.name; }

class TsLibraryPes : public TsLibrary, public ::testing::WithParamInterface<PesCase> {};

// Streams that start mid-way (garbage before the first sequence header and
// audio sync) come out whole from there on, in PES packets of the configured
// units with the configured flags.
TEST_P(TsLibraryPes, StreamsComeOutWholeInTheConfiguredUnits) {
  const PesCase c = GetParam();
  const tstest::Streams streams = tstest::MakeStreams(dir_.Path(""), "mpeg2video", "mp2");
  ASSERT_FALSE(streams.video.empty() || streams.audio.empty());
  // A picture start code ahead of any sequence header, then a 0xB3 without its 00 00 01 prefix.
  h_.video.bytes.assign({0x00, 0x00, 0x01, 0x00, 0x12, 0x34, 0xB3});
  h_.video.bytes.insert(h_.video.bytes.end(), streams.video.begin(), streams.video.end());
  // Opens with the twelve set bits of an MPEG audio sync, four bytes before the first real frame.
  h_.audio.bytes.assign({0xFF, 0xFD, 0x12, 0x00});
  h_.audio.bytes.insert(h_.audio.bytes.end(), streams.audio.begin(), streams.audio.end());
  Record record;
  record.videoUnits = c.videoUnits;
  record.audioUnits = c.audioUnits;
  record.align = c.align;
  record.copyright = c.copyright;
  ASSERT_TRUE(Open(record));
  RunToEnd();
  // PesStarts walks from byte 0 in strides of 188, so it relies on whole packets.
  ASSERT_EQ(h_.out.size() % 188, 0u);
  const std::string path = dir_.Path("out.ts");
  audio_test::WriteFile(path, h_.out);
  const tstest::Streams copied = tstest::CopyOut(path, "mpeg2video", "mp2");
  // Compared inside EXPECT_TRUE so that a failure prints two sizes, not two whole streams.
  EXPECT_TRUE(copied.video == streams.video)
      << copied.video.size() << " vs " << streams.video.size();
  EXPECT_TRUE(copied.audio == streams.audio)
      << copied.audio.size() << " vs " << streams.audio.size();

  // 0x80 is the fixed marker at the top of the PES flag byte; both flags together give 0x86.
  const std::uint8_t flags = std::uint8_t(0x80 | (c.align ? 0x04 : 0) | (c.copyright ? 0x02 : 0));
  // 25 pictures a second for the default 2 seconds; an audio frame takes 144 * 192000 / 48000 =
  // 576 bytes.
  const std::size_t pictures = 50, frames = streams.audio.size() / 576;  // 192 kbit/s at 48 kHz
  const auto video = tstest::PesStarts(h_.out, 0x31), audio = tstest::PesStarts(h_.out, 0x34);
  // Rounded up, since Cut closes a short last PES packet at the end: 50 pictures by 4 give 53 / 4
  // = 13, the last holding 2.
  EXPECT_EQ(video.size(), (pictures + c.videoUnits - 1) / c.videoUnits);
  EXPECT_EQ(audio.size(), (frames + c.audioUnits - 1) / c.audioUnits);
  for (const auto& pes : {video, audio})
    for (const tstest::PesStart& start : pes) EXPECT_EQ(start.flags, flags);
  // 90 ms at 27000 ticks each, 2430000. Step schedules each PCR a packet early to stay within it.
  for (const int64_t gap : tstest::PcrGaps(path)) EXPECT_LE(gap, 90 * 27000);
}

// The four cases cover every combination of the two flags.
INSTANTIATE_TEST_SUITE_P(
    Units, TsLibraryPes,
    ::testing::Values(PesCase{"OnePictureThreeFramesPlain", 1, 3, false, false},
                      PesCase{"FourPicturesOneFrameAligned", 4, 1, true, false},
                      PesCase{"TenPicturesThirtyFramesCopyright", 10, 30, false, true},
                      PesCase{"TwoPicturesSevenFramesBoth", 2, 7, true, true}),
    [](const ::testing::TestParamInfo<PesCase>& info) { return std::string(info.param.name); });

// A constant-rate stream's repeated pictures are mostly zero stuffing: each picture is still cut
// at the next one's start code, however the input splits the stuffing and the codes.
TEST(VideoUnits, PicturesAfterLongStuffingAreCutWhereverTheInputSplits) {
  const std::vector<std::uint8_t> sequence = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33};
  // The reference goes into the low two bits of the temporal reference, so only 0 to 3 fit.
  const auto picture = [](std::uint8_t reference) {
    std::vector<std::uint8_t> p = {0, 0, 1, 0, 0, std::uint8_t(reference << 6 | 0x10), 0xFF, 0xF8};
    p.insert(p.end(), 30000, 0);
    return p;
  };
  // The sequence header belongs to the first picture's unit: 8 + 30008 = 30016 bytes, then 30008
  // for each of the others.
  std::vector<std::size_t> units = {sequence.size()};
  std::vector<std::uint8_t> stream = sequence;
  for (std::uint8_t i = 0; i < 3; ++i) {
    const std::vector<std::uint8_t> p = picture(i);
    stream.insert(stream.end(), p.begin(), p.end());
    if (i == 0) units[0] += p.size();
    else units.push_back(p.size());
  }
  // Small pieces split the four-byte start codes; 100000 exceeds the 90032 bytes of the stream and
  // gives it whole.
  for (const std::size_t piece : {1u, 2u, 3u, 7u, 4096u, 100000u}) {
    tsmux::VideoUnits parser;
    std::vector<std::size_t> cut;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // Units are drained after each piece, as Step does with Pull and Cut. The last picture has
      // no start code after it and comes out only with Next(true).
      parser.Append(stream.data() + at, std::min(piece, stream.size() - at));
      while (const auto unit = parser.Next(false)) cut.push_back(unit->bytes.size());
    }
    while (const auto unit = parser.Next(true)) cut.push_back(unit->bytes.size());
    EXPECT_EQ(cut, units) << "pieces of " << piece;
  }
}

}  // namespace
