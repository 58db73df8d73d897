// splitter_dump on files ffmpeg makes: the pins the splitter offers, each pin's
// bytes against ffmpeg's copy of the stream, its sample times against ffprobe's
// time stamps and its media type against ffprobe's stream facts; so in streaming mode.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "tools/splitter_dump/dump.h"
#include "tools/splitter_dump/tests/splitter_dump_fixture.h"

namespace {

using namespace splitter_test;

struct DumpCase {
  const char* name;
  std::string arguments;  // ffmpeg's, the output file added
  const char* file;
  std::vector<PinExpectation> pins;
  // Bytes cut out of the made file instead: the packets of this PES stream id.
  int pesStreamId = 0;
  // Made by GStreamer's mpegpsmux at its defaults instead: its inputs, each ending in "m.".
  std::string mpegpsmuxInputs = {};
};

void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class SplitterDump : public testing::TestWithParam<DumpCase> {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Makes the input; false when the case cannot run here.
  bool MakeInput(const DumpCase& c) {
    input_ = Path(c.file);
    made_ = c.mpegpsmuxInputs.empty()
                ? MakeStream(c.arguments, c.pesStreamId ? Path("whole.vob") : input_)
                : MpegpsmuxStream(c.mpegpsmuxInputs, input_);
    if (made_.empty()) return false;
    if (c.pesStreamId) {
      source_ = Path("whole.vob");
      venc::fixture::WriteFile(input_, PesPacketsOf(made_, c.pesStreamId));
    } else {
      source_ = input_;
    }
    return true;
  }

  static std::vector<uint8_t> MpegpsmuxStream(const std::string& inputs, const std::string& path) {
    const auto made = Shell("gst-launch-1.0 -q mpegpsmux name=m ! filesink location='" + path +
                            "' " + inputs + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return made.status == 0 ? ReadFileBytes(path) : std::vector<uint8_t>{};
  }

  std::filesystem::path Dump() {
    const std::filesystem::path out = dir_ / "out";
    const auto ran = RunDump(dir_, input_, out);
    EXPECT_EQ(ran.status, 0) << ran.output;
    return out;
  }

  // What ffprobe says of one stream, asked once.
  struct Probed {
    std::map<std::string, std::string> facts;
    std::vector<long long> times;
    long long end;
  };
  std::vector<Probed> ProbeAll(const DumpCase& c) {
    std::vector<Probed> probed;
    for (const PinExpectation& pin : c.pins)
      probed.push_back({ProbeStream(source_, pin.map), ProbeTimes(source_, pin.map),
                        ProbeEnd(source_, pin.map)});
    return probed;
  }

  // The smallest first time stamp over the source's streams: stream time 0. A transport
  // program is timed by its MPEG video and audio only, so ADTS audio beside them is not.
  static long long BaseTime(const std::vector<Probed>& streams) {
    long long base = -1;
    for (const Probed& stream : streams) {
      if (stream.times.empty()) continue;
      const long long first = *std::min_element(stream.times.begin(), stream.times.end());
      base = base < 0 ? first : std::min(base, first);
    }
    return base;
  }

  static void ExpectTimes(const Probed& stream, const std::vector<Sample>& samples,
                          long long unitDuration, long long base) {
    const TimeBase tb = ParseTimeBase(stream.facts.at("time_base"));
    std::set<long long> probed;
    for (long long pts : stream.times) probed.insert(ToReferenceTime(pts, base, tb));
    std::set<long long> ours;
    for (const Sample& sample : samples)
      if (sample.timed) ours.insert(sample.stop - unitDuration);
    // 90 kHz stamps convert exactly; others are whole ticks apart from ffprobe's exact times.
    const long long tolerance = tb.den == 90000 && tb.num == 1 ? 0 : 60;
    auto near = [tolerance](const std::set<long long>& set, long long t) {
      auto it = set.lower_bound(t - tolerance);
      return it != set.end() && *it <= t + tolerance;
    };
    // A unit ending before half its duration past time 0 goes out without times.
    for (long long t : probed)
      if (t >= -unitDuration / 2) {
        EXPECT_TRUE(near(ours, t)) << "ffprobe's " << t << " missing";
      }
    for (long long t : ours) EXPECT_TRUE(near(probed, t)) << "our " << t << " not ffprobe's";
    // What arrives last: the latest sample ends where ffprobe's last packet does.
    ExpectLastStop(samples, ToReferenceTime(stream.end, base, tb), unitDuration);
  }

  static void ExpectVideoType(std::map<std::string, std::string> probed,
                              const std::map<std::string, std::string>& type,
                              const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(Number(type, "width"), std::stoll(probed["width"]));
    EXPECT_EQ(Number(type, "height"), std::stoll(probed["height"]));
    const TimeBase rate = ParseTimeBase(probed["r_frame_rate"]);
    EXPECT_EQ(Number(type, "avg_time_per_frame"), 10000000 * rate.den / rate.num);
    // The format block carries the stream's first sequence header (and its extension).
    const std::string header = type.at("sequence_header");
    std::string start;
    char digits[3];
    for (size_t i = 0; i < header.size() / 2 && i < bytes.size(); ++i) {
      std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
      start += digits;
    }
    EXPECT_EQ(header, start);
    const long long rateValue =
        (static_cast<long long>(bytes[8]) << 10 | bytes[9] << 2 | bytes[10] >> 6);
    EXPECT_EQ(Number(type, "bit_rate"), rateValue * 400);
    if (type.at("subtype") != "mpeg2_video") return;
    static const std::map<std::string, long long> kProfiles = {
        {"Simple", 1}, {"Main", 2}, {"SNR Scalable", 3}, {"Spatially Scalable", 4}, {"High", 5}};
    static const std::map<long long, long long> kLevels = {{4, 4}, {6, 3}, {8, 2}, {10, 1}};
    EXPECT_EQ(Number(type, "profile"), kProfiles.at(probed["profile"]));
    EXPECT_EQ(Number(type, "level"), kLevels.at(std::stoll(probed["level"])));
  }

  static void ExpectAudioType(std::map<std::string, std::string> probed,
                              const std::map<std::string, std::string>& type) {
    EXPECT_EQ(Number(type, "sample_rate"), std::stoll(probed["sample_rate"]));
    EXPECT_EQ(Number(type, "channels"), std::stoll(probed["channels"]));
    if (probed["bit_rate"] != "N/A" && type.at("format_tag") != "6144") {
      EXPECT_EQ(Number(type, "avg_bytes_per_sec") * 8, std::stoll(probed["bit_rate"]));
    }
  }

  TempDir dir_;
  std::string input_;
  std::string source_;  // the file ffmpeg made, which ffprobe judges
  std::vector<uint8_t> made_;
};

TEST_P(SplitterDump, PinsDeliverWhatFfmpegCopiesOutWithItsTimesAndFacts) {
  const DumpCase& c = GetParam();
  ASSERT_TRUE(MakeInput(c)) << "ffmpeg could not make " << c.file;
  const std::filesystem::path out = Dump();
  std::vector<std::string> stems;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    if (entry.path().extension() == ".bin") stems.push_back(entry.path().stem().string());
  std::sort(stems.begin(), stems.end());
  std::vector<std::string> expected;
  for (const PinExpectation& pin : c.pins) expected.push_back(pin.stem);
  ASSERT_EQ(stems, expected);
  const std::vector<Probed> streams = ProbeAll(c);
  const long long base = BaseTime(streams);
  const auto copies = CopyOut(source_, MapsOf(c.pins), Path("copy"));
  for (size_t i = 0; i < c.pins.size(); ++i) {
    const PinExpectation& pin = c.pins[i];
    SCOPED_TRACE(pin.stem);
    const std::filesystem::path stem = out / pin.stem;
    const auto bytes = ReadFileBytes(stem.string() + ".bin");
    EXPECT_TRUE(bytes == copies[i]);
    const auto type = ReadFields(stem.string() + ".type");
    const auto samples = ReadSamples(stem.string() + ".samples");
    ASSERT_FALSE(samples.empty());
    const long long unitDuration = UnitDuration(pin.samplesPerFrame, type);
    if (pin.samplesPerFrame) {
      ExpectAudioType(streams[i].facts, type);
    } else {
      ExpectVideoType(streams[i].facts, type, bytes);
    }
    ExpectTimes(streams[i], samples, unitDuration, base);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterDump,
    testing::Values(
        DumpCase{
            "mpeg1_system",
            std::string(kVideoAndTone) + "-c:v mpeg1video -b:v 300k -c:a mp2 -ar 44100 -f mpeg",
            "sys.mpg", kVideoAudio},
        DumpCase{"video_cd", std::string(kVideoAndTone) + "-target pal-vcd -s 176x144", "vcd.mpg",
                 kVideoAudio},
        DumpCase{"dvd_program",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -b:v 500k -bf 2 -c:a mp2 -ar 48000 "
                                              "-f vob",
                 "dvd.vob", kVideoAudio},
        DumpCase{"transport_mp2",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -c:a mp2 -ar 48000 -f mpegts",
                 "mp2.ts", kVideoAudio},
        DumpCase{"transport_aac",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -c:a aac -ar 48000 -f mpegts",
                 "aac.ts",
                 {{"1-video", "0:v:0"}, {"2-audio", "0:a:0", 1024}}},
        DumpCase{"pes_video",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -b:v 500k -bf 2 -c:a mp2 -ar 48000 "
                                              "-f vob",
                 "video.pes",
                 {{"1-video", "0:v:0"}},
                 0xE0},
        DumpCase{"pes_audio",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -b:v 500k -c:a mp2 -ar 48000 -f vob",
                 "audio.pes",
                 {{"1-audio", "0:a:0", 1152}},
                 0xC0},
        DumpCase{"es_mpeg1_video", std::string(kVideo) + "-c:v mpeg1video -f mpeg1video", "v.m1v",
                 kVideoOnly},
        DumpCase{"es_mpeg2_video", std::string(kVideo) + "-c:v mpeg2video -bf 2 -f mpeg2video",
                 "v.m2v", kVideoOnly},
        DumpCase{"es_mp2",
                 std::string(kTone) + "-c:a mp2 -ar 44100 -f mp2",
                 "a.mp2",
                 {{"1-audio", "0:a:0", 1152}}},
        DumpCase{"es_ac3", std::string(kTone) + "-c:a ac3 -ar 48000 -f ac3", "a.ac3", kAc3Only},
        DumpCase{"es_aac", std::string(kTone) + "-c:a aac -ar 44100 -f adts", "a.aac", kAacOnly},
        DumpCase{"program_lpcm",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -c:a pcm_dvd -ar 48000 -f vob",
                 "lpcm.vob", kVideoOnly},
        DumpCase{"program_ac3",
                 std::string(kVideoAndTone) + "-c:v mpeg2video -c:a ac3 -ar 48000 -f vob",
                 "ac3.vob", kVideoOnly},
        // The audio ends six seconds before the video; all the video still comes out.
        DumpCase{"audio_ends_early",
                 "-f lavfi -i testsrc=size=176x144:rate=25:duration=8 "
                 "-f lavfi -i sine=frequency=440:duration=2 "
                 "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -f vob",
                 "short_audio.vob", kVideoAudio}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

// GStreamer's program streams as a user makes them: twolame's first frame is joint stereo
// and the next ones plain stereo, which takes nothing from the first frame's place.
constexpr char kTwolameTone[] =
    "audiotestsrc num-buffers=200 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! "
    "twolamemp2enc ! m. ";

INSTANTIATE_TEST_SUITE_P(
    Mpegpsmux, SplitterDump,
    testing::Values(
        DumpCase{"twolame", "", "twolame.mpg", {{"1-audio", "0:a:0", 1152}}, 0, kTwolameTone},
        DumpCase{"mpeg2enc_twolame", "", "mpeg2enc_twolame.mpg", kVideoAudio, 0,
                 std::string("videotestsrc num-buffers=100 ! "
                             "video/x-raw,width=352,height=288,framerate=25/1 ! "
                             "mpeg2enc ! m. ") +
                     kTwolameTone},
        DumpCase{"live_mp2",
                 "",
                 "live_mp2.mpg",
                 {{"1-audio", "0:a:0", 1152}},
                 0,
                 "audiotestsrc is-live=true num-buffers=50 ! audioconvert ! "
                 "avenc_mp2 ! m. "}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

// Files long enough for the measuring passes to jump: 20 seconds each (kTwentySeconds), the
// transport streams padded past the video's jump of ten megabytes, so that it lands after the first
// audio packet, and the program stream's audio starting half a second after its video, so that the
// streams end at different times.
INSTANTIATE_TEST_SUITE_P(
    TwentySeconds, SplitterDump,
    testing::Values(
        DumpCase{"dvd_program",
                 "-f lavfi -i testsrc=size=176x144:rate=25:duration=20 -itsoffset 0.5 "
                 "-f lavfi -i sine=frequency=440:duration=20 "
                 "-c:v mpeg2video -b:v 300k -bf 2 -c:a mp2 -ar 48000 -f vob",
                 "dvd.vob", kVideoAudio},
        DumpCase{"transport",
                 std::string(kTwentySeconds) +
                     "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -muxrate 5M -f mpegts",
                 "one.ts", kVideoAudio},
        // ADTS AAC's first packet comes after the video's first picture.
        DumpCase{"transport_aac",
                 std::string(kTwentySeconds) +
                     "-c:v mpeg2video -b:v 300k -c:a aac -ar 48000 -muxrate 5M -f mpegts",
                 "aac.ts",
                 {{"1-video", "0:v:0"}, {"2-audio", "0:a:0", 1024}}},
        DumpCase{"transport_two_programs",
                 std::string(kTwentySeconds) +
                     "-f lavfi -i testsrc2=size=176x144:rate=25:duration=20 "
                     "-f lavfi -i sine=frequency=880:duration=20 -map 0 -map 1 -map 2 -map 3 "
                     "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 "
                     "-program title=one:st=0:st=1 -program title=two:st=2:st=3 "
                     "-muxrate 5M -f mpegts",
                 "two.ts",
                 {{"1-video", "0:p:1:v:0"}, {"2-audio", "0:p:1:a:0", 1152}}},
        DumpCase{"video_cd", std::string(kTwentySeconds) + "-target pal-vcd -s 176x144", "vcd.mpg",
                 kVideoAudio},
        DumpCase{"es_mpeg1_video",
                 std::string(kTwentySeconds) + "-map 0:v -c:v mpeg1video -b:v 300k -f mpeg1video",
                 "v.m1v", kVideoOnly},
        DumpCase{
            "es_mpeg2_video",
            std::string(kTwentySeconds) + "-map 0:v -c:v mpeg2video -b:v 300k -bf 2 -f mpeg2video",
            "v.m2v", kVideoOnly},
        DumpCase{"es_ac3", std::string(kTwentySeconds) + "-map 1:a -c:a ac3 -ar 48000 -f ac3",
                 "a.ac3", kAc3Only},
        DumpCase{"es_aac", std::string(kTwentySeconds) + "-map 1:a -c:a aac -ar 44100 -f adts",
                 "a.aac", kAacOnly}),
    [](const testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

// Streaming mode, entered because the source reports open progress: the input is
// detected from its first 100000 bytes, there is no survey and no seeking, and the
// streams start together at the latest first time stamp among the pins. What a stream
// holds before that (ffmpeg's audio leads its video) goes out too, stamped from time 0
// or untimed: everything from the first unit to the last must come out.
struct StreamingCase {
  const char* name;
  const char* file;  // made by SetUpTestSuite
  std::vector<PinExpectation> pins;
};
void PrintTo(const StreamingCase& c, std::ostream* os) { *os << c.name; }

class SplitterStreaming : public SuiteFolder<SplitterStreaming, StreamingCase> {
 public:
  // Twenty seconds of each kind, many times the 100000 bytes of streaming detection; the
  // DVD's streams copied into the other kinds in one run.
  static bool Make() {
    const std::string av =
        "-f lavfi -i testsrc=size=176x144:rate=25:duration=20 "
        "-f lavfi -i sine=frequency=440:duration=20 ";
    return !MakeStream(av + "-c:v mpeg2video -b:v 1M -bf 2 -c:a mp2 -ar 48000 -ac 2 -b:a 384k "
                            "-f vob",
                       Path("dvd.vob"))
                .empty() &&
           !MakeStream(av + "-c:v mpeg1video -b:v 1M -c:a mp2 -ar 44100 -f mpeg", Path("sys.mpg"))
                .empty() &&
           !MakeStream("-i '" + Path("dvd.vob") + "' -c copy -f mpegts '" + Path("t.ts") +
                           "' -map 0:v -c copy -f mpeg2video '" + Path("v.m2v") +
                           "' -map 0:a -c copy -f mp2",
                       Path("a.mp2"))
                .empty();
  }
};

TEST_P(SplitterStreaming, DeliversEveryUnitTimedFromTheCommonStart) {
  const StreamingCase& c = GetParam();
  ASSERT_TRUE(made_) << "ffmpeg could not make the inputs";
  const std::string input = Path(c.file);
  const std::filesystem::path out = *dir_ / (std::string(c.name) + "-out");
  const auto ran = RunDump(*dir_, input, out, "--streaming");
  ASSERT_EQ(ran.status, 0) << ran.output;
  std::vector<std::vector<ProbedPacket>> packets;
  long long start = -1;  // the latest first time stamp
  for (const PinExpectation& pin : c.pins) {
    packets.push_back(ProbePackets(input, pin.map));
    ASSERT_FALSE(packets.back().empty());
    start = std::max(start, packets.back().front().time);
  }
  // Every unit comes out, in file order, timed from the start.
  const auto copies = CopyOut(input, MapsOf(c.pins), Path(std::string(c.name) + "-copy"));
  for (size_t i = 0; i < c.pins.size(); ++i) {
    const PinExpectation& pin = c.pins[i];
    SCOPED_TRACE(pin.stem);
    const auto& copy = copies[i];
    const auto bytes = ReadFileBytes((out / (std::string(pin.stem) + ".bin")).string());
    EXPECT_EQ(bytes.size(), copy.size());
    EXPECT_TRUE(bytes == copy);
    // The last unit is the last packet, timed from the start.
    const auto samples = ReadSamples(out / (std::string(pin.stem) + ".samples"));
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples.back().length, packets[i].back().size);
    if (pin.samplesPerFrame) {
      EXPECT_EQ(samples.size(), packets[i].size());  // one per frame
    }
    const auto type = ReadFields(out / (std::string(pin.stem) + ".type"));
    const long long unitDuration = UnitDuration(pin.samplesPerFrame, type);
    const TimeBase tb = ParseTimeBase(ProbeStream(input, pin.map)["time_base"]);
    const long long tolerance = tb.den == 90000 && tb.num == 1 ? 0 : 60;
    ASSERT_TRUE(samples.back().timed);
    EXPECT_NEAR(samples.back().stop - unitDuration,
                ToReferenceTime(packets[i].back().time, start, tb), tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SplitterStreaming,
    testing::Values(StreamingCase{"dvd_program", "dvd.vob", kVideoAudio},
                    StreamingCase{"transport", "t.ts", kVideoAudio},
                    StreamingCase{"mpeg1_system", "sys.mpg", kVideoAudio},
                    StreamingCase{"es_mpeg2_video", "v.m2v", kVideoOnly},
                    StreamingCase{"es_mp2", "a.mp2", {{"1-audio", "0:a:0", 1152}}}),
    [](const testing::TestParamInfo<StreamingCase>& info) { return std::string(info.param.name); });

}  // namespace
