// splitter_dump sought: where video and audio resume in single and joined files, in long
// audio streams, and in a recording whose end was never written.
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

struct SeekCase {
  const char* name;
  std::string arguments;
  const char* file;
  const char* videoMap;  // null without video
  const char* audioMap;  // null without audio
  int samplesPerFrame;
  // Rewrites the made file's layout, where set.
  std::vector<uint8_t> (*reshape)(const std::vector<uint8_t>&) = nullptr;
  // Files joined after the made one (cat): each made from these ffmpeg arguments, or
  // the made file again where empty; the target on the joined file's own time line.
  std::vector<std::string> laterParts = {};
  double target = 5.0;
  // Makes the first file instead of ffmpeg with `arguments`: true when it did.
  bool (*make)(const std::string& path) = nullptr;
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

// A 20-second DVD program stream as mpeg2enc, ffmpeg's layer II and mplex make it.
bool MakeMplexDvd(const std::string& path) {
  return Shell(
             "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=176x144:rate=25:duration=20 "
             "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 8 -o '" +
             path +
             ".m2v' && ffmpeg -nostdin -v error -y -f lavfi "
             "-i sine=frequency=440:duration=20 -ar 48000 -c:a mp2 -f mp2 '" +
             path + ".mp2' && mplex -v 0 -f 8 -o '" + path + "' '" + path + ".m2v' '" + path +
             ".mp2'")
             .status == 0;
}

// The joined parts on the input's own time line, as a run from the start plays it: each
// part, from its earliest stamp to its latest packet's end, goes on where the one
// before ends. All in 90 kHz ticks.
struct TimeLine {
  std::vector<long long> first, end, start;  // per part; start: where it lies on the line
  long long length = 0;
  // The part that holds `time` on the line, and that time in the part's own stamps.
  std::pair<size_t, long long> Find(long long time) const {
    size_t part = 0;
    while (part + 1 < start.size() && start[part + 1] <= time) ++part;
    return {part, first[part] + time - start[part]};
  }
};

class SplitterSeek : public testing::TestWithParam<SeekCase> {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<ProbedPacket> Packets(size_t part, const char* map) {
    const TimeBase tb = ParseTimeBase(ProbeStream(parts_[part], map)["time_base"]);
    std::vector<ProbedPacket> packets = ProbePackets(parts_[part], map);
    for (ProbedPacket& packet : packets) {
      packet.time = To90kHz(packet.time, tb);
      packet.duration = To90kHz(packet.duration, tb);
    }
    return packets;
  }
  TimeLine Line(const SeekCase& c) {
    TimeLine line;
    for (size_t part = 0; part < parts_.size(); ++part) {
      long long first = -1, end = -1;
      for (const char* map : {c.videoMap, c.audioMap}) {
        if (!map) continue;
        const TimeBase tb = ParseTimeBase(ProbeStream(parts_[part], map)["time_base"]);
        const auto [from, to] = ProbeSpan(parts_[part], map);
        first = first < 0 ? To90kHz(from, tb) : std::min(first, To90kHz(from, tb));
        end = std::max(end, To90kHz(to, tb));
      }
      line.first.push_back(first);
      line.end.push_back(end);
      line.start.push_back(line.length);
      line.length += end - first;
    }
    return line;
  }
  // Makes the parts and joins them into the input; false when they cannot be made.
  bool MakeInput(const SeekCase& c) {
    parts_ = {Path(std::string("part0-") + c.file)};
    std::vector<uint8_t> made;
    if (c.make) made = c.make(parts_[0]) ? ReadFileBytes(parts_[0]) : made;
    else made = MakeStream(c.arguments, parts_[0]);
    if (made.empty()) return false;
    if (c.reshape) made = c.reshape(made);
    venc::fixture::WriteFile(parts_[0], made);
    std::vector<uint8_t> joined = made;
    for (const std::string& later : c.laterParts) {
      parts_.push_back(Path("part" + std::to_string(parts_.size()) + "-" + c.file));
      const std::vector<uint8_t> part = later.empty() ? made : MakeStream(later, parts_.back());
      if (part.empty()) return false;
      venc::fixture::WriteFile(parts_.back(), part);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    input_ = Path(c.file);
    venc::fixture::WriteFile(input_, joined);
    return true;
  }

  TempDir dir_;
  std::string input_;
  std::vector<std::string> parts_;
};

// Single files and files joined with cat, whose parts' stamps start over or jump: the
// target lies on the file's own time line, the one a run from the start plays, in
// whichever part holds it. Reading resumes at that part's last key picture at or before
// it, the audio at the frame holding it, and every later sample is stamped from that
// line, to the joined file's end.
TEST_P(SplitterSeek, ResumesAtTheLastKeyPictureAndTheAudioFrameHoldingTheTarget) {
  const SeekCase& c = GetParam();
  ASSERT_TRUE(MakeInput(c)) << "the input could not be made";
  const std::filesystem::path out = dir_ / "out";
  std::ostringstream seconds;
  seconds << c.target;
  const auto ran = RunDump(dir_, input_, out, "--seek " + seconds.str());
  ASSERT_EQ(ran.status, 0) << ran.output;
  const TimeLine line = Line(c);
  const long long target = static_cast<long long>(c.target * 90000);
  const auto [part, partTarget] = line.Find(target);
  // Where each pin's last sample stops: the line's end, from the target.
  const long long toTheEnd = (line.length - target) * 1000 / 9;
  std::vector<std::string> maps;
  for (const char* map : {c.videoMap, c.audioMap})
    if (map) maps.push_back(map);
  const auto copies = CopyOut(input_, maps, Path("copy"));
  int pin = 1;
  if (c.videoMap) {
    SCOPED_TRACE("video");
    // ffprobe's packets tile the copied stream; reading resumes at the picture of the
    // last key packet at or before the target, in the part that holds it.
    long long offset = 0, keyOffset = -1;
    for (size_t i = 0; i <= part; ++i)
      for (const ProbedPacket& packet : Packets(i, c.videoMap)) {
        if (i == part && packet.key && packet.time <= partTarget) keyOffset = offset;
        offset += packet.size;
      }
    ASSERT_GE(keyOffset, 0);
    const auto& copy = copies.front();
    const uint8_t picture[] = {0, 0, 1, 0};
    const auto start = std::search(copy.begin() + keyOffset, copy.end(), picture, picture + 4);
    const std::string stem = (out / (std::to_string(pin++) + "-video")).string();
    const auto bytes = ReadFileBytes(stem + ".bin");
    const auto sought = AfterRepeatedSequenceHeader(stem);
    EXPECT_TRUE(std::equal(sought.begin(), sought.end(), start, copy.end()) &&
                sought.size() == static_cast<size_t>(copy.end() - start))
        << sought.size() << " bytes from " << (copy.end() - start);
    const auto decoded =
        Shell(KR4_BIN_DIR "/kdec --format null '" + stem + ".bin' '" + Path("null") + "'");
    const long long pictures = std::count_if(bytes.begin(), bytes.end() - 3, [&](const uint8_t& b) {
      const uint8_t* at = &b;
      return at[0] == 0 && at[1] == 0 && at[2] == 1 && at[3] == 0;
    });
    EXPECT_NE(decoded.output.find("kdec: " + std::to_string(pictures) + " pictures in"),
              std::string::npos)
        << decoded.output;
    // The picture shown at the target starts there, the last ends at the line's end.
    const long long frame = Number(ReadFields(stem + ".type"), "avg_time_per_frame");
    long long earliest = LLONG_MAX, lastStop = -1;
    for (const Sample& sample : ReadSamples(stem + ".samples")) {
      if (!sample.timed) continue;
      earliest = std::min(earliest, sample.start);
      lastStop = std::max(lastStop, sample.stop);
    }
    EXPECT_NEAR(earliest, 0, frame);
    EXPECT_NEAR(lastStop, toTheEnd, frame);
  }
  if (c.audioMap) {
    SCOPED_TRACE("audio");
    const std::string stem = (out / (std::to_string(pin) + "-audio")).string();
    const auto bytes = ReadFileBytes(stem + ".bin");
    const auto& copy = copies.back();
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), copy.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), copy.end() - bytes.size()));
    // The first frame holds the target: it starts at or before it and ends after it.
    const auto type = ReadFields(stem + ".type");
    const long long unitDuration = UnitDuration(c.samplesPerFrame, type);
    const auto samples = ReadSamples(stem + ".samples");
    ASSERT_GT(samples.size(), 1u);
    // A frame that ends less than half a frame after the target goes out untimed, the
    // next from there.
    if (samples[0].timed) {
      EXPECT_LE(samples[0].stop - unitDuration, 0);
      EXPECT_GT(samples[0].stop, 0);
    } else {
      ASSERT_TRUE(samples[1].timed);
      EXPECT_GT(samples[1].start, 0);
      EXPECT_LE(samples[1].start, unitDuration / 2);
    }
    // As many frames as ffprobe's from the one holding the target, the last ending at
    // the line's end.
    size_t frames = 0;
    for (size_t i = part; i < parts_.size(); ++i)
      for (const ProbedPacket& packet : Packets(i, c.audioMap))
        if (i > part || packet.time + packet.duration > partTarget) ++frames;
    EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(frames), 1);
    EXPECT_NEAR(samples.back().stop, toTheEnd, unitDuration);
  }
}

constexpr char kEightSeconds[] =
    "-f lavfi -i testsrc=size=176x144:rate=25:duration=8 "
    "-f lavfi -i sine=frequency=440:duration=8 ";

std::string TransportOf(int seconds, const std::string& offset = "") {
  const std::string length = std::to_string(seconds);
  return "-f lavfi -i testsrc2=size=176x144:rate=25:duration=" + length +
         " -f lavfi -i sine=frequency=440:duration=" + length +
         " -c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 " +
         (offset.empty() ? "" : "-output_ts_offset " + offset + " ") + "-f mpegts";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterSeek,
    testing::Values(
        SeekCase{"dvd_program",
                 std::string(kEightSeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -f vob",
                 "dvd.vob", "0:v:0", "0:a:0", 1152},
        SeekCase{"dvd_program_key_picture_split",
                 std::string(kEightSeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 -f vob",
                 "split.vob", "0:v:0", "0:a:0", 1152, SplitKeyPictureStartCodes},
        SeekCase{"transport",
                 std::string(kEightSeconds) + "-c:v mpeg2video -b:v 300k -c:a mp2 -ar 48000 "
                                              "-f mpegts",
                 "mp2.ts", "0:v:0", "0:a:0", 1152},
        SeekCase{"transport_aac",
                 std::string(kEightSeconds) + "-c:v mpeg2video -b:v 300k -c:a aac -ar 48000 "
                                              "-f mpegts",
                 "aac.ts", "0:v:0", "0:a:0", 1024},
        SeekCase{"es_mpeg2_video",
                 "-f lavfi -i testsrc=size=176x144:rate=25:duration=8 -c:v mpeg2video -b:v 300k "
                 "-f mpeg2video",
                 "v.m2v", "0:v:0", nullptr, 0},
        SeekCase{"es_mp2", "-f lavfi -i sine=frequency=440:duration=8 -c:a mp2 -ar 48000 -f mp2",
                 "a.mp2", nullptr, "0:a:0", 1152},
        // Two DVDs joined (VOBs 1 and 2): the second part's stamps start over.
        SeekCase{"mplex_dvds_joined",
                 "",
                 "dvds.mpg",
                 "0:v:0",
                 "0:a:0",
                 1152,
                 nullptr,
                 {""},
                 30.3,
                 MakeMplexDvd},
        // A 20 s and a 10 s recording joined: a target in the first part whose stamps
        // the second part's repeat.
        SeekCase{"transports_joined_shorter_after",
                 TransportOf(20),
                 "short.ts",
                 "0:v:0",
                 "0:a:0",
                 1152,
                 nullptr,
                 {TransportOf(10)},
                 12.3},
        // The second recording's clock 1000 s later.
        SeekCase{"transports_joined_later_clock",
                 TransportOf(20),
                 "late.ts",
                 "0:v:0",
                 "0:a:0",
                 1152,
                 nullptr,
                 {TransportOf(20, "1000")},
                 30.3},
        // Three copies of one recording: the target in the last.
        SeekCase{"transports_three_copies",
                 TransportOf(20),
                 "three.ts",
                 "0:v:0",
                 "0:a:0",
                 1152,
                 nullptr,
                 {"", ""},
                 50.3},
        SeekCase{"es_mpeg2_video_joined",
                 "-f lavfi -i testsrc2=size=176x144:rate=25:duration=20 -c:v mpeg2video -b:v 300k "
                 "-bf 2 -f mpeg2video",
                 "joined.m2v",
                 "0:v:0",
                 nullptr,
                 0,
                 nullptr,
                 {""},
                 30.3},
        SeekCase{"es_mp2_joined",
                 "-f lavfi -i sine=frequency=440:duration=20 -c:a mp2 -ar 48000 -f mp2",
                 "joined.mp2",
                 nullptr,
                 "0:a:0",
                 1152,
                 nullptr,
                 {""},
                 30.3}),
    [](const testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

// Seeks in long audio elementary streams: the first sample delivered is ffprobe's
// packet holding the target, whole, stamped with that packet's own time (the frame's
// place in ffmpeg's copy of the stream names the packet), and every frame after it
// follows.
struct AudioSeekCase {
  const char* name;
  std::string arguments;  // ffmpeg's (or a pipe into an encoder), the output file added
  const char* file;
  const char* format;           // the muxer that copies the stream out
  std::vector<double> targets;  // seconds
};
void PrintTo(const AudioSeekCase& c, std::ostream* os) { *os << c.name; }

class SplitterAudioSeek : public testing::TestWithParam<AudioSeekCase> {};

TEST_P(SplitterAudioSeek, LandsOnTheFrameHoldingTheTargetStampedWithItsOwnTime) {
  const AudioSeekCase& c = GetParam();
  TempDir dir;
  const std::string input = (dir / c.file).string();
  ASSERT_FALSE(MakeStream(c.arguments, input).empty()) << "could not make " << c.file;
  const auto copy = MakeStream(
      std::string("-i '") + input + "' -map 0:a -c copy -f " + c.format +
          (std::string(c.format) == "mp3" ? " -write_xing 0 -id3v2_version 0 -write_id3v1 0" : ""),
      (dir / "copy.bin").string());
  ASSERT_FALSE(copy.empty());
  const std::vector<ProbedPacket> packets = ProbePackets(input, "0:a:0");
  const TimeBase tb = ParseTimeBase(ProbeStream(input, "0:a:0").at("time_base"));
  for (const double seconds : c.targets) {
    SCOPED_TRACE("--seek " + std::to_string(seconds));
    const std::filesystem::path out = dir / ("out" + std::to_string(seconds));
    const auto ran = RunDump(dir, input, out, "--seek " + std::to_string(seconds));
    ASSERT_EQ(ran.status, 0) << ran.output;
    const auto bytes = ReadFileBytes((out / "1-audio.bin").string());
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), copy.size());
    ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), copy.end() - bytes.size()));
    size_t first = 0;
    for (long long offset = 0; first < packets.size(); offset += packets[first++].size)
      if (offset == static_cast<long long>(copy.size() - bytes.size())) break;
    ASSERT_LT(first, packets.size()) << "the first sample starts inside a packet";
    const long long target = std::llround(seconds * 10000000);
    auto end = [&](size_t i) {
      return ToReferenceTime(packets[i].time + packets[i].duration, 0, tb);
    };
    EXPECT_LE(ToReferenceTime(packets[first].time, 0, tb), target);
    EXPECT_GT(end(first), target);
    // Sample times count from the target, each frame ending where its packet does, the
    // first starting where its packet does, before the target.
    const auto samples = ReadSamples(out / "1-audio.samples");
    ASSERT_EQ(samples.size(), packets.size() - first);
    ASSERT_TRUE(samples.size() > 1 && samples[0].timed);
    EXPECT_NEAR(samples[0].start, ToReferenceTime(packets[first].time, 0, tb) - target, 1000);
    EXPECT_NEAR(samples[0].stop, end(first) - target, 1000);
    EXPECT_NEAR(samples[1].stop, end(first + 1) - target, 1000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterAudioSeek,
    testing::Values(
        // Numbered by place at the padded mean length, frames near the end were taken
        // for ones a quarter second earlier.
        AudioSeekCase{"twolame_44k_192k", TwoLame(44100, 2, 192, 180), "a.mp2", "mp2", {30, 170}},
        AudioSeekCase{"twolame_22k_64k", TwoLame(22050, 1, 64, 60), "a.mp2", "mp2", {20, 55}},
        // A 72 ms frame from 88.776 s holds 88.8 s.
        AudioSeekCase{"layer2_16k", Mp2(440, 16000, 1, 64, 100), "a.mp2", "mp2", {88.8, 30}},
        // Frames of varying length, numbered by place at the first one's length, were
        // stamped with the target seconds away from it: LAME's VBR with its Xing tag,
        // and ADTS.
        AudioSeekCase{"lame_vbr_44k",
                      std::string(kToneNoiseTone) + "-c:a libmp3lame -q:a 2 -f mp3",
                      "a.mp3",
                      "mp3",
                      {30, 150}},
        AudioSeekCase{"lame_vbr_untagged_44k",
                      std::string(kToneNoiseTone) +
                          "-c:a libmp3lame -q:a 2 -write_xing 0 -id3v2_version 0 -f mp3",
                      "a.mp3",
                      "mp3",
                      {30, 150}},
        AudioSeekCase{"adts_48k",
                      std::string(kToneNoiseTone) + "-ar 48000 -c:a aac -f adts",
                      "a.aac",
                      "adts",
                      {30, 150}}),
    [](const testing::TestParamInfo<AudioSeekCase>& info) { return std::string(info.param.name); });

// The bytes before a run of zeroes that ends them.
std::vector<uint8_t> WithoutZeroTail(std::vector<uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

// A recording cut by a power loss: a DVD stream of 15 seconds whose last 40 % were
// never written (zeros). A seek inside the written part lands on its target wherever
// the byte estimate falls, in the zeros too: the video resumes at the picture of the
// last key packet at or before the target, the audio at the frame that holds it, and
// both run to where the writing stopped, as ffmpeg copies them out of the cut file.
TEST(SplitterSeekZeroTail, LandsOnTargetsInTheWrittenPart) {
  TempDir dir;
  const std::string input = (dir / "cut.vob").string();
  std::vector<uint8_t> made = MakeStream(
      "-f lavfi -i testsrc2=size=352x288:rate=25:duration=15 "
      "-f lavfi -i sine=frequency=440:beep_factor=4:duration=15 -ac 2 "
      "-c:v mpeg2video -threads 7 -b:v 2M -bf 2 -c:a mp2 -ar 48000 -f vob",
      input);
  ASSERT_FALSE(made.empty());
  std::fill(made.begin() + static_cast<std::ptrdiff_t>(made.size() * 6 / 10), made.end(), 0);
  venc::fixture::WriteFile(input, made);
  const std::vector<ProbedPacket> video = ProbePackets(input, "0:v:0"),
                                  audio = ProbePackets(input, "0:a:0");
  ASSERT_FALSE(video.empty() || audio.empty());
  long long base = video.front().time;
  for (const auto* packets : {&video, &audio})
    for (const ProbedPacket& packet : *packets) base = std::min(base, packet.time);
  const auto copies = CopyOut(input, {"0:v:0", "0:a:0"}, (dir / "copy").string());
  const std::vector<uint8_t>&videoCopy = copies[0], &audioCopy = copies[1];
  for (int seconds : {2, 5, 7, 8}) {
    SCOPED_TRACE(seconds);
    const std::filesystem::path out = dir / ("out" + std::to_string(seconds));
    const auto ran = RunDump(dir, input, out, "--seek " + std::to_string(seconds));
    ASSERT_EQ(ran.status, 0) << ran.output;
    const long long target = base + seconds * 90000LL;
    long long offset = 0, keyOffset = -1;
    for (const ProbedPacket& packet : video) {
      if (packet.key && packet.time <= target) keyOffset = offset;
      offset += packet.size;
    }
    ASSERT_GE(keyOffset, 0);
    const uint8_t picture[] = {0, 0, 1, 0};
    const auto start =
        std::search(videoCopy.begin() + keyOffset, videoCopy.end(), picture, picture + 4);
    const auto bytes = AfterRepeatedSequenceHeader((out / "1-video").string());
    ASSERT_LE(bytes.size(), static_cast<size_t>(videoCopy.end() - start));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), start));
    EXPECT_GE(bytes.size() + video.back().size, static_cast<size_t>(videoCopy.end() - start));
    offset = 0;
    auto holding = audio.begin();
    for (; holding != audio.end() && holding->time + holding->duration <= target; ++holding)
      offset += holding->size;
    ASSERT_NE(holding, audio.end());
    // Where the zeroes begin inside a packet, ffmpeg's copy ends with those zeroes, which
    // are no frame (every frame starts with its sync word): the runs compare without them.
    const auto sound = WithoutZeroTail(ReadFileBytes((out / "2-audio.bin").string()));
    const std::vector<uint8_t> expected =
        WithoutZeroTail({audioCopy.begin() + offset, audioCopy.end()});
    EXPECT_EQ(sound.size(), expected.size());
    EXPECT_TRUE(sound == expected);
  }
}

}  // namespace
