// splitter_dump on long audio elementary streams from peers' encoders: every frame, its
// times and the stream's end; streams whose tail is zeros, and streams cut anywhere.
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

// Peers' MPEG audio and ADTS elementary streams long enough for every path: the
// measuring pass jumps 100000 bytes before the end into the middle of a frame (ADTS
// frames, whose place does not tell their number, are counted to the end instead),
// and delivery runs to the last frame. Each pin delivers ffmpeg's copy of the stream,
// one sample per ffprobe packet, its last sample ends at ffprobe's duration, and so
// does the pin's duration.
struct LongAudioCase {
  const char* name;
  std::string arguments;  // ffmpeg's, the output file added
  const char* file;
  const char* format;  // the muxer that copies the stream out: "mp2", "mp3" or "adts"
  int samplesPerFrame;
  // The media type's rate, the first frame's, is ffprobe's mean: no ADTS or VBR.
  bool constantRate = true;
  // ffprobe's duration is a byte-rate guess that does not hold: its packets, counted
  // through the whole file, tell where the stream ends.
  bool countedEnd = false;
};
void PrintTo(const LongAudioCase& c, std::ostream* os) { *os << c.name; }

// ffprobe's duration of the audio stream in 100-ns units, the file's when the stream
// has none.
long long ProbeDuration(const std::string& file) {
  const Fields& facts = Probe(file, "0:a:0").facts;
  for (const char* entry : {"duration", "format_duration"})
    if (auto it = facts.find(entry);
        it != facts.end() && !it->second.empty() && it->second != "N/A")
      return std::llround(std::stod(it->second) * 1e7);
  return -1;
}

class SplitterLongAudio : public testing::TestWithParam<LongAudioCase> {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  TempDir dir_;
};

TEST_P(SplitterLongAudio, DeliversEveryFrameAndEndsAtFfprobesDuration) {
  const LongAudioCase& c = GetParam();
  const std::string input = Path(c.file);
  ASSERT_FALSE(MakeStream(c.arguments, input).empty()) << "ffmpeg could not make " << c.file;
  const std::filesystem::path out = dir_ / "out";
  const auto ran = RunDump(dir_, input, out);
  ASSERT_EQ(ran.status, 0) << ran.output;
  const std::string stem = (out / "1-audio").string();
  // ffmpeg's copy: its muxer adds no tag and no Info frame of its own.
  const auto copy = MakeStream(
      std::string("-i '") + input + "' -map 0:a -c copy -f " + c.format +
          (std::string(c.format) == "mp3" ? " -write_xing 0 -id3v2_version 0 -write_id3v1 0" : ""),
      Path(std::string("copy.") + c.format));
  ASSERT_FALSE(copy.empty());
  const auto bytes = ReadFileBytes(stem + ".bin");
  EXPECT_EQ(bytes.size(), copy.size());
  EXPECT_TRUE(bytes == copy);
  const auto samples = ReadSamples(stem + ".samples");
  ASSERT_FALSE(samples.empty());
  ASSERT_TRUE(samples.back().timed);
  const auto type = ReadFields(stem + ".type");
  const long long rate = Number(type, "sample_rate");
  ASSERT_GT(rate, 0);
  const long long frame = c.samplesPerFrame * 10000000LL / rate;
  // ffprobe gives an ADTS stream the duration its bit rate suggests; its packets,
  // counted through the whole file, tell where the stream ends.
  const bool counted = c.countedEnd || std::string(c.format) == "adts";
  const TimeBase tb = ParseTimeBase(ProbeStream(input, "0:a:0").at("time_base"));
  const long long duration =
      counted ? ToReferenceTime(ProbeEnd(input, "0:a:0"), 0, tb) : ProbeDuration(input);
  ASSERT_GT(duration, 0);
  EXPECT_EQ(static_cast<long long>(samples.size()),
            static_cast<long long>(ProbePackets(input, "0:a:0").size()));
  EXPECT_LE(std::llabs(samples.back().stop - duration), frame)
      << samples.back().stop << " against ffprobe's " << duration;
  const long long printed = PrintedDuration(ran.output, "1-audio");
  EXPECT_LE(std::llabs(printed - duration), frame) << printed << " against ffprobe's " << duration;
  // The format is the audio frames', whatever frame the file starts with.
  const auto probed = ProbeStream(input, "0:a:0");
  EXPECT_EQ(rate, std::stoll(probed.at("sample_rate")));
  EXPECT_EQ(Number(type, "channels"), std::stoll(probed.at("channels")));
  if (c.constantRate) {
    EXPECT_EQ(Number(type, "avg_bytes_per_sec") * 8, std::stoll(probed.at("bit_rate")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterLongAudio,
    testing::Values(
        LongAudioCase{"mp2_32k_160k_mono", Mp2(440, 32000, 1, 160), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_32k_384k_stereo", Mp2(5000, 32000, 2, 384), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_44k_192k_stereo", Mp2(1000, 44100, 2, 192), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_44k_160k_mono", Mp2(3000, 44100, 1, 160), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_44k_256k_stereo", Mp2(440, 44100, 2, 256), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_48k_320k_stereo_3000", Mp2(3000, 48000, 2, 320), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_48k_320k_stereo_440", Mp2(440, 48000, 2, 320), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_48k_384k_stereo", Mp2(700, 48000, 2, 384), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp2_48k_192k_mono", Mp2(1500, 48000, 1, 192), "a.mp2", "mp2", 1152},
        // Three minutes of 44.1 kHz frames without the padding byte: numbered by place
        // at the padded mean length, the last ones came out a quarter second early.
        LongAudioCase{"twolame_44k_192k_stereo", TwoLame(44100, 2, 192, 180), "a.mp2", "mp2", 1152,
                      true, true},
        // At 22.05 kHz too: the padded mean, 626.94 bytes, against frames of 626 made
        // a minute 0.1 s short. At 16 and 24 kHz the frames are whole bytes.
        LongAudioCase{"twolame_22k_64k_mono", TwoLame(22050, 1, 64, 60), "a.mp2", "mp2", 1152, true,
                      true},
        LongAudioCase{"twolame_16k_32k_mono", TwoLame(16000, 1, 32, 60), "a.mp2", "mp2", 1152},
        LongAudioCase{"twolame_24k_48k_stereo", TwoLame(24000, 2, 48, 60), "a.mp2", "mp2", 1152},
        LongAudioCase{"mp3_44k_64k_stereo", Tone(440, 44100, 2) + "-c:a libmp3lame -b:a 64k -f mp3",
                      "a.mp3", "mp3", 1152},
        LongAudioCase{"mp3_48k_192k_stereo",
                      Tone(2500, 48000, 2) + "-c:a libmp3lame -b:a 192k -f mp3", "a.mp3", "mp3",
                      1152},
        // LAME's VBR: a tone, noise and a higher tone, so that the frames' bit rates
        // vary a lot; the Info frame's count gives the length.
        LongAudioCase{"mp3_vbr_44k_tone_noise_tone",
                      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 "
                      "-f lavfi -i anoisesrc=d=8:a=0.6:r=44100 "
                      "-f lavfi -i sine=frequency=3000:sample_rate=44100:duration=7 "
                      "-filter_complex [0][1][2]concat=n=3:v=0:a=1 -ac 2 "
                      "-c:a libmp3lame -q:a 2 -f mp3",
                      "a.mp3", "mp3", 1152, false},
        // The same without its Info frame: numbered by place at the first frame's
        // length, the length came out a third too long.
        LongAudioCase{"mp3_vbr_untagged_44k",
                      std::string(kToneNoiseTone) +
                          "-c:a libmp3lame -q:a 2 -write_xing 0 -id3v2_version 0 -f mp3",
                      "a.mp3", "mp3", 1152, false, true},
        // ADTS frames vary in length: a minute of a tone, and one whose last ten
        // seconds are noise, whose frames are much longer than the tone's.
        LongAudioCase{"adts_44k_tone", Tone(440, 44100, 2, 60) + "-c:a aac -f adts", "a.aac",
                      "adts", 1024, false},
        // 11.025 kHz: ADTS has it; Layer II has no such rate, and Layer III has it only in
        // MPEG-2.5, which the splitter does not read.
        LongAudioCase{"adts_11k_mono_tone", Tone(440, 11025, 1, 60) + "-c:a aac -f adts", "a.aac",
                      "adts", 1024, false},
        LongAudioCase{"adts_48k_tone_then_noise",
                      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=50 "
                      "-f lavfi -i anoisesrc=d=10:a=0.5:r=48000 "
                      "-filter_complex [0][1]concat=n=2:v=0:a=1 -c:a aac -f adts",
                      "a.aac", "adts", 1024, false}),
    [](const testing::TestParamInfo<LongAudioCase>& info) { return std::string(info.param.name); });

// Audio streams whose last 40 % are zeros, as a recording copied in part leaves them:
// the frame the zeros cut goes out whole to its frame length, and the zeros after it
// are left out. ffmpeg's copy keeps them (the AC-3 parser in its last packet, the MPEG
// audio parser as packets of their own); everything before them is the same, each
// packet that starts before the zeros is one timed sample, and the last one ends
// where that packet ends.
struct ZeroTailCase {
  const char* name;
  std::string arguments;  // ffmpeg's, the output file added
  const char* format;     // the muxer that copies the stream out
  int samplesPerFrame;
};
void PrintTo(const ZeroTailCase& c, std::ostream* os) { *os << c.name; }

class SplitterZeroTail : public testing::TestWithParam<ZeroTailCase> {};

TEST_P(SplitterZeroTail, TheLastFrameEndsWholeAndTimedBeforeTheZeros) {
  const ZeroTailCase& c = GetParam();
  TempDir dir;
  const std::string input = (dir / (std::string("cut.") + c.format)).string();
  std::vector<uint8_t> made = MakeStream(c.arguments, input);
  ASSERT_FALSE(made.empty());
  const size_t zeros = made.size() * 6 / 10;
  std::fill(made.begin() + static_cast<std::ptrdiff_t>(zeros), made.end(), 0);
  venc::fixture::WriteFile(input, made);
  const std::filesystem::path out = dir / "out";
  const auto ran = RunDump(dir, input, out);
  ASSERT_EQ(ran.status, 0) << ran.output;
  // ffprobe's packets tile the stream from its first byte.
  std::vector<ProbedPacket> packets = ProbePackets(input, "0:a:0");
  long long offset = 0;
  size_t kept = 0;
  for (; kept < packets.size() && offset < static_cast<long long>(zeros); ++kept)
    offset += packets[kept].size;
  ASSERT_GT(kept, 100u);
  packets.resize(kept);
  const auto samples = ReadSamples(out / "1-audio.samples");
  ASSERT_EQ(samples.size(), packets.size());
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.timed; }));
  const auto type = ReadFields(out / "1-audio.type");
  const long long frame = UnitDuration(c.samplesPerFrame, type);
  const TimeBase tb = ParseTimeBase(ProbeStream(input, "0:a:0").at("time_base"));
  EXPECT_NEAR(samples.back().stop,
              ToReferenceTime(packets.back().time + packets.back().duration, 0, tb), frame);
  const auto copy = MakeStream("-i '" + input + "' -map 0:a -c copy -f " + c.format,
                               (dir / (std::string("copy.") + c.format)).string());
  const auto bytes = ReadFileBytes((out / "1-audio.bin").string());
  ASSERT_LT(bytes.size(), copy.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), copy.begin()));
  EXPECT_TRUE(std::all_of(copy.begin() + static_cast<std::ptrdiff_t>(bytes.size()), copy.end(),
                          [](uint8_t b) { return b == 0; }));
  // A whole frame: at 44.1 kHz frame lengths differ by a byte or a word.
  EXPECT_NEAR(samples.back().length, packets[packets.size() - 2].size, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SplitterZeroTail,
    testing::Values(
        ZeroTailCase{"ac3", "-f lavfi -i sine=frequency=440:duration=10 -c:a ac3 -f ac3", "ac3",
                     1536},
        // More than a megabyte of zeros: more than a sample holds.
        ZeroTailCase{"ac3_megabyte_of_zeros",
                     "-f lavfi -i sine=frequency=440:duration=40 -c:a ac3 -b:a 640k -f ac3", "ac3",
                     1536},
        // More zeros than the parser holds while it waits for a next frame.
        ZeroTailCase{"mp2_long_tail", Mp2(440, 44100, 2, 384, 10), "mp2", 1152}),
    [](const testing::TestParamInfo<ZeroTailCase>& info) { return std::string(info.param.name); });

// An MPEG audio stream cut at any byte opens and delivers what ffmpeg copies out of
// the cut file: the first frame that the next header confirms, and all after it.
TEST(SplitterCutAudio, OpensAtTheFirstConfirmedFrameWhereverTheFileStarts) {
  TempDir dir;
  const std::pair<std::string, std::vector<size_t>> wholes[] = {
      {Mp2(440, 48000, 1, 320, 6), {1, 1000, 3333, 5000, 12345}},
      {Mp2(3000, 48000, 2, 256, 3), {777, 16383}},
  };
  for (const auto& [arguments, cuts] : wholes) {
    const auto bytes = MakeStream(arguments, (dir / "whole.mp2").string());
    ASSERT_GT(bytes.size(), 20000u) << arguments;
    for (size_t cut : cuts) {
      SCOPED_TRACE(arguments + ", cut at " + std::to_string(cut));
      const std::string input = (dir / "cut.mp2").string();
      venc::fixture::WriteFile(input, std::vector<uint8_t>(bytes.begin() + cut, bytes.end()));
      const std::filesystem::path out = dir / ("out" + std::to_string(cut));
      const auto ran = RunDump(dir, input, out);
      ASSERT_EQ(ran.status, 0) << ran.output;
      const auto copy =
          MakeStream("-i '" + input + "' -map 0:a -c copy -f mp2", (dir / "copy.mp2").string());
      ASSERT_FALSE(copy.empty());
      const auto delivered = ReadFileBytes((out / "1-audio.bin").string());
      EXPECT_EQ(delivered.size(), copy.size());
      EXPECT_TRUE(delivered == copy);
    }
  }
}

}  // namespace
