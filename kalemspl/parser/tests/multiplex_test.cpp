// The demultiplexers on streams ffmpeg made: each stream's units, joined, are the
// elementary stream ffmpeg copies out; their times follow ffprobe's, and so does the
// input's duration; the kinds of multiplex are told apart by the probes and the
// detectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kalemspl/parser/internal/multiplex_parser.h"
#include "kalemspl/parser/internal/transport_parser.h"
#include "kalemspl/parser/internal/video_es_parser.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"
#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace kalem::test {
namespace {

struct MuxCase {
  std::string name;
  std::string arguments;  // ffmpeg's, after the two lavfi inputs
  std::string file;
  uint32_t probeType;
  uint32_t detectedType;
};
void PrintTo(const MuxCase& c, std::ostream* os) { *os << c.name; }

const char kSources[] =
    "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 "
    "-f lavfi -i sine=frequency=440:duration=2 ";

// One demultiplexed elementary stream: its bytes and the times of its units.
struct Demuxed {
  uint16_t streamId = 0;  // stream id, or PID in a transport stream
  bool video = false;
  std::vector<uint8_t> bytes;
  std::vector<int64_t> pts;
};

void TakeBytes(StartCodeParser& stream, Demuxed& out) {
  StreamOutput& output = *stream.GetStreamOutput();
  const StreamUnitEntry* unit = nullptr;
  int64_t sequence = 0;
  bool last = false;
  while (output.GetUnit(&unit, &sequence, &last) == kParseOk) {
    out.bytes.insert(out.bytes.end(), unit->data, unit->data + unit->length);
    out.pts.push_back(unit->pts);
    output.ReleaseUnit();
  }
}

// Parses the whole input in 16384-byte pieces, taking units as they come.
uint32_t ParseAll(ParserManager& manager, const std::vector<uint8_t>& bytes,
                  const std::function<void()>& take) {
  for (size_t position = 0; position < bytes.size();) {
    int32_t consumed = 0;
    const auto size = static_cast<int32_t>(std::min<size_t>(16384, bytes.size() - position));
    const uint32_t result = manager.Parse(bytes.data() + position, size, &consumed);
    if (result != kParseOk || consumed <= 0) return result == kParseOk ? kParseFailed : result;
    position += static_cast<size_t>(consumed);
    take();
  }
  manager.EndOfData();
  take();
  return kParseOk;
}

// Detects, lets the streams appear in a first pass, then parses the input again from
// the first byte with every stream's output open.
struct DemuxRun {
  uint32_t probeType = 0;
  uint32_t detectedType = 0;
  uint32_t error = 0;
  std::vector<Demuxed> streams;
};

DemuxRun Demultiplex(const std::vector<uint8_t>& bytes) {
  DemuxRun run;
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  const auto first = static_cast<int32_t>(std::min<size_t>(bytes.size(), 16384));
  run.error = manager->Detect(bytes.data(), first, &run.probeType, 0,
                              static_cast<int64_t>(bytes.size()) - 1);
  if (run.error != kParseOk) return run;
  manager->SetParseType(1);
  manager->SetStartPosition(0);
  run.error = ParseAll(*manager, bytes, [] {});
  if (run.error != kParseOk) return run;
  manager->GetSecondParser()->GetStreamType(&run.detectedType);
  manager->SelectProgram(0);
  manager->Reset();
  uint16_t count = 0;
  manager->GetStreamCount(&count);
  run.streams.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    StartCodeParser& stream = *manager->GetElementaryStream(i);
    stream.GetStreamOutput()->Open(StreamOutput::kUnitPerEntry, 1 << 20, 0);
    run.streams[i].streamId = stream.SecondIdentifier();
    run.streams[i].video = dynamic_cast<VideoEsParser*>(&stream) != nullptr;
  }
  run.error = ParseAll(*manager, bytes, [&] {
    for (uint16_t i = 0; i < count; ++i)
      TakeBytes(*manager->GetElementaryStream(i), run.streams[i]);
  });
  return run;
}

const Demuxed* StreamOf(const DemuxRun& run, bool video) {
  for (const Demuxed& stream : run.streams)
    if (stream.video == video) return &stream;
  return nullptr;
}

class Multiplexes : public testing::TestWithParam<MuxCase> {
 protected:
  std::string Path(const std::string& file) const { return (dir_ / file).string(); }
  // The video and the audio as ffmpeg copies them out, both in one run.
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> CopiedOut(const std::string& input) {
    const auto audio = MakeStream("-i '" + input + "' -map 0:v:0 -c copy -f data '" +
                                      Path("video.bin") + "' -map 0:a:0 -c copy -f data",
                                  Path("audio.bin"));
    return {ReadFileBytes(Path("video.bin")), audio};
  }

  venc::fixture::TempDir dir_;
};

// Every time stamp ffprobe reports is the time of one of our units (ours also time
// the units whose packets carry none).
void ExpectTimesMatch(const std::vector<int64_t>& ours, const std::vector<double>& probed) {
  size_t stamped = 0;
  for (double t : probed) {
    if (t < 0) continue;
    ++stamped;
    const bool found = std::any_of(ours.begin(), ours.end(), [t](int64_t pts) {
      return std::fabs(static_cast<double>(pts) / 90000.0 - t) < 0.0006;
    });
    EXPECT_TRUE(found) << t;
  }
  EXPECT_GT(stamped, probed.size() / 2);
}

// The input lasts as long as its longest stream: from its first time stamp to the
// end of its last packet, by ffprobe's packets.
void ExpectDurationMatches(const std::string& input, const std::vector<uint8_t>& bytes) {
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  const Survey survey = SurveyStream(*manager, bytes);
  ASSERT_EQ(survey.error, 0u);
  double longest = 0;
  for (const char* stream : {"v:0", "a:0"}) {
    const auto times = ProbePackets(input, "pts_time", stream);
    const auto durations = ProbePackets(input, "duration_time", stream);
    ASSERT_EQ(times.size(), durations.size());
    double first = 1e9, end = 0;
    for (size_t i = 0; i < times.size(); ++i) {
      if (times[i] < 0) continue;
      first = std::min(first, times[i]);
      end = std::max(end, times[i] + durations[i]);
    }
    longest = std::max(longest, end - first);
  }
  EXPECT_NEAR(static_cast<double>(survey.durationMs), longest * 1000, 1.0);
  EXPECT_NEAR(static_cast<double>(survey.durationTime), longest * 90000, 1.0);
}

TEST_P(Multiplexes, StreamsEqualWhatFfmpegCopiesOut) {
  const MuxCase& c = GetParam();
  const std::string input = Path(c.file);
  const auto bytes = MakeStream(kSources + c.arguments, input);
  ASSERT_FALSE(bytes.empty());
  const DemuxRun run = Demultiplex(bytes);
  ASSERT_EQ(run.error, 0u);
  EXPECT_EQ(run.probeType, c.probeType);
  EXPECT_EQ(run.detectedType, c.detectedType);
  ASSERT_EQ(run.streams.size(), 2u);
  const auto [videoCopy, audioCopy] = CopiedOut(input);
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "video" : "audio");
    const Demuxed* stream = StreamOf(run, video);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->bytes == (video ? videoCopy : audioCopy));
    ExpectTimesMatch(stream->pts, ProbePackets(input, "pts_time", video ? "v:0" : "a:0"));
  }
  ExpectDurationMatches(input, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Multiplexes,
    testing::Values(
        MuxCase{"mpeg1_system", "-c:v mpeg1video -b:v 300k -c:a mp2 -ar 44100 -f mpeg", "sys.mpg",
                SystemStreamParser::kSystemType, SystemStreamParser::kSystemType},
        MuxCase{"video_cd", "-target pal-vcd -s 176x144", "vcd.mpg",
                SystemStreamParser::kSystemType, SystemStreamParser::kSplitSystemHeadersType},
        MuxCase{"dvd_program", "-c:v mpeg2video -b:v 500k -bf 2 -c:a mp2 -ar 48000 -f vob",
                "dvd.vob", ProgramStreamParser::kProgramType, ProgramStreamParser::kProgramType},
        MuxCase{"transport_mp2", "-c:v mpeg2video -b:v 500k -bf 2 -c:a mp2 -f mpegts", "mp2.ts",
                TransportStreamParser::kTransportType, TransportStreamParser::kTransportType},
        MuxCase{"transport_aac", "-c:v mpeg2video -b:v 500k -c:a aac -ar 48000 -f mpegts", "aac.ts",
                TransportStreamParser::kTransportType, TransportStreamParser::kTransportType}),
    [](const testing::TestParamInfo<MuxCase>& info) { return info.param.name; });

// A seek in a program or transport stream: the root sends every stream's search to
// the earliest place any of them needs; the video resumes at the last key picture at
// or before the target, with that picture's time though its packet may carry none.
class MultiplexSeeking : public testing::TestWithParam<const char*> {};

TEST_P(MultiplexSeeking, ResumesAtTheKeyPictureBeforeTheTarget) {
  venc::fixture::TempDir dir;
  const std::string input = (dir / "in.mpg").string();
  const auto bytes = MakeStream(
      std::string(kSources) + "-c:v mpeg2video -b:v 500k -bf 2 -g 12 -c:a mp2 -f " + GetParam(),
      input);
  ASSERT_FALSE(bytes.empty());
  // Key pictures every twelve, from the first, whose time ffprobe gives.
  const auto first = ProbePackets(input, "pts", "v:0");
  ASSERT_FALSE(first.empty());
  std::vector<int64_t> keys;
  for (int64_t k = 0; k < 4; ++k) keys.push_back(static_cast<int64_t>(first[0]) + k * 12 * 3600);

  Ref<ParserManager> manager = MakeRef<ParserManager>();
  ASSERT_EQ(SurveyStream(*manager, bytes).error, 0u);
  StreamDispatcher& root = *manager->GetStreamDispatcher();
  ASSERT_TRUE(root.IsReady());
  StartCodeParser* video = nullptr;
  uint16_t count = 0;
  manager->GetStreamCount(&count);
  for (uint16_t i = 0; i < count; ++i)
    if (dynamic_cast<VideoEsParser*>(manager->GetElementaryStream(i)) != nullptr)
      video = manager->GetElementaryStream(i);
  ASSERT_NE(video, nullptr);
  StreamOutput& output = *video->GetStreamOutput();
  output.Open(StreamOutput::kUnitPerEntry, 1 << 20, 0);
  std::vector<SeenUnit> pictures;  // from the first byte, without a seek
  manager->Reset();
  ASSERT_EQ(Drive(
                *manager, bytes, &pictures, [] { return false; }, &output),
            kParseOk);
  auto placeOf = [&](int64_t pts) {
    for (const SeenUnit& unit : pictures)
      if (unit.pts == pts) return unit.position;
    return int64_t{-1};
  };
  for (const int64_t target : {keys[1] + 3600, keys[2] - 1}) {
    const int64_t key = *std::prev(std::upper_bound(keys.begin(), keys.end(), target));
    ASSERT_EQ(root.SeekToTime(target), kParseOk) << target;
    std::vector<SeenUnit> after;
    ASSERT_EQ(Drive(
                  *manager, bytes, &after, [&] { return root.IsSeekComplete() && !after.empty(); },
                  &output),
              kParseOk);
    ASSERT_FALSE(after.empty()) << target;
    EXPECT_EQ(after[0].position, placeOf(key)) << "target " << target;
    EXPECT_EQ(after[0].pts, key) << "target " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MultiplexSeeking, testing::Values("vob", "mpegts"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// ffmpeg writes no bare PES streams: the packets of one stream id are cut out of a
// program stream, walking its packs and packets by their lengths.
std::vector<uint8_t> CutPesPackets(const std::vector<uint8_t>& ps, uint8_t streamId) {
  std::vector<uint8_t> pes;
  size_t p = 0;
  while (p + 6 <= ps.size() && ps[p] == 0 && ps[p + 1] == 0 && ps[p + 2] == 1) {
    const uint8_t code = ps[p + 3];
    size_t size = 0;
    if (code == 0xBA) size = 14 + (ps[p + 13] & 7);
    else if (code == 0xB9) size = 4;
    else size = 6 + static_cast<size_t>((ps[p + 4] << 8) | ps[p + 5]);
    if (code == streamId) pes.insert(pes.end(), ps.begin() + p, ps.begin() + p + size);
    p += size;
  }
  return pes;
}

TEST(PesStreams, EachStreamsPacketsGiveItsElementaryStream) {
  venc::fixture::TempDir dir;
  const std::string vob = (dir / "dvd.vob").string();
  const auto ps = MakeStream(
      std::string(kSources) + "-c:v mpeg2video -b:v 500k -bf 2 -c:a mp2 -ar 48000 -f vob", vob);
  ASSERT_FALSE(ps.empty());
  const struct {
    uint8_t id;
    uint32_t type;
    const char* map;
  } kinds[] = {{0xE0, PesStreamParser::kVideoPesType, "0:v:0"},
               {0xC0, PesStreamParser::kAudioPesType, "0:a:0"}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.map);
    const DemuxRun run = Demultiplex(CutPesPackets(ps, kind.id));
    ASSERT_EQ(run.error, 0u);
    EXPECT_EQ(run.probeType, kind.type);
    ASSERT_EQ(run.streams.size(), 1u);
    const std::string copied = (dir / "es.bin").string();
    EXPECT_TRUE(run.streams[0].bytes ==
                MakeStream("-i '" + vob + "' -map " + kind.map + " -c copy -f data", copied));
    ExpectTimesMatch(run.streams[0].pts,
                     ProbePackets(vob, "pts_time", kind.id == 0xE0 ? "v:0" : "a:0"));
  }
}

// A program stream no tool here made: xine-ui's logo clip, MPEG-2 video in MPEG-1 packs.
TEST(ForeignStreams, XineLogoClipParsesCleanly) {
  const std::string clip = "/usr/share/xine/skins/xine-ui_logo.mpg";
  const auto bytes = ReadFileBytes(clip);
  if (bytes.empty()) GTEST_SKIP() << "xine-ui is not installed";
  const DemuxRun run = Demultiplex(bytes);
  ASSERT_EQ(run.error, 0u);
  EXPECT_EQ(run.probeType, SystemStreamParser::kSystemType);
  const Demuxed* video = StreamOf(run, true);
  ASSERT_NE(video, nullptr);
  venc::fixture::TempDir dir;
  EXPECT_TRUE(video->bytes == MakeStream("-i '" + clip + "' -map 0:v:0 -c copy -f data",
                                         (dir / "es.bin").string()));
  ExpectTimesMatch(video->pts, ProbePackets(clip, "pts_time", "v:0"));
}

}  // namespace
}  // namespace kalem::test
