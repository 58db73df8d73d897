// kr4mux judged by outside tools: ffmpeg and libmpeg2 must read back the very
// elementary streams that went in, ffprobe must see the times the multiplexer
// promises, and bad input must end the command with one line and exit 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"
#include "tests/support/test_support.h"
#include "tool_shell.h"
#include "vob_units.h"

namespace {

using muxtools::ReadBytes;
using muxtools::ReadText;
using muxtools::Shell;

class MuxTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testsupport::TempDir>();
    dir_ = folder_->Path().string();
    for (const auto& [arguments, name] : std::vector<std::pair<std::string, std::string>>{
             {"-f lavfi -i testsrc=size=352x288:rate=25 -t 2 -c:v mpeg1video -b:v 1150k "
              "-maxrate 1150k -minrate 1150k -bufsize 320k -bf 2 -g 12 -f mpeg1video",
              "v.m1v"},
             {"-f lavfi -i testsrc=size=480x576:rate=25 -t 2 -c:v mpeg2video -b:v 5000k "
              "-maxrate 5000k -bufsize 1835k -bf 2 -g 15 -f mpeg2video",
              "v.m2v"},
             {"-f lavfi -i testsrc=size=480x576:rate=25 -t 2 -c:v mpeg2video -b:v 2000k "
              "-maxrate 2600k -bufsize 1835k -bf 2 -g 15 -f mpeg2video",
              "s.m2v"},
             {"-f lavfi -i testsrc=size=720x576:rate=25 -t 2 -c:v mpeg2video -aspect 4:3 "
              "-b:v 5000k -minrate 5000k -maxrate 5000k -bufsize 1835k -bf 2 -g 12 -f mpeg2video",
              "d.m2v"},
             {"-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a mp2 -b:a 192k "
              "-f mp2",
              "a48.mp2"},
             {"-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 -ac 2 -c:a mp2 -b:a 224k "
              "-f mp2",
              "a44.mp2"}})
      ASSERT_TRUE(testsupport::MadeByFfmpeg(arguments, Path(name))) << arguments;
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static std::string Path(const std::string& name) { return dir_ + "/" + name; }
  static std::string Kr4mux() { return std::string(KR4_BIN_DIR) + "/kr4mux"; }

  static inline std::unique_ptr<testsupport::TempDir> folder_;
  static std::string dir_;
};

std::string MuxTools::dir_;

// Display index of every picture in coded order: GOP base + temporal reference.
std::vector<int64_t> DisplayIndexes(const std::vector<uint8_t>& es) {
  std::vector<int64_t> indexes;
  int64_t base = 0, counted = 0;
  for (size_t i = 0; i + 5 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    if (es[i + 3] == 0xB8) {
      base += counted;
      counted = 0;
    } else if (es[i + 3] == 0x00) {
      indexes.push_back(base + ((es[i + 4] << 2) | (es[i + 5] >> 6)));
      ++counted;
    }
  }
  return indexes;
}

// Byte position of every Layer II frame, from the headers' rate and padding.
std::vector<int64_t> FramePositions(const std::vector<uint8_t>& es, int64_t bitRate,
                                    int64_t sampleRate) {
  std::vector<int64_t> positions;
  for (size_t at = 0; at + 4 <= es.size();) {
    positions.push_back(static_cast<int64_t>(at));
    at += bitRate * 144 / sampleRate + ((es[at + 2] >> 1) & 1);
  }
  return positions;
}

struct ProbedPacket {
  int64_t pts, dts;  // -1 for N/A
  int64_t pos;       // file offset of the packet that timed the frame, -1 when interpolated
};

// Packets of one stream as ffprobe reads them.
std::vector<ProbedPacket> ProbeTimes(const std::string& file, const char* stream,
                                     const std::string& scratch) {
  Shell("ffprobe -v error -select_streams " + std::string(stream) +
            " -show_entries packet=pts,dts,pos -of csv=p=0 " + file,
        scratch);
  std::vector<ProbedPacket> packets;
  std::istringstream lines(ReadText(scratch));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string pts, dts, pos;
    std::getline(fields, pts, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, pos, ',');
    const auto value = [](const std::string& s) { return s == "N/A" ? -1 : std::stoll(s); };
    packets.push_back({value(pts), value(dts), value(pos)});
  }
  return packets;
}

struct Case {
  const char* kind;
  const char* video;
  const char* audio;
  int64_t videoRate, audioRate, sampleRate;
  int64_t muxRate;      // 0: variable
  int64_t videoBuffer;  // decoder buffer the multiplexer models
  int64_t rateCap;      // highest variable rate of the kind, 0 for none
  int64_t fixedOrigin;  // the kind's own start time (90 kHz), 0 when derived
  bool endCode = true;  // the stream ends with a program end code
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.kind << " of " << c.video << " and " << c.audio << " at mux rate "
      << (c.muxRate ? std::to_string(c.muxRate) : "variable");
}

class MuxToolsRoundTrip : public MuxTools, public ::testing::WithParamInterface<Case> {};

TEST_P(MuxToolsRoundTrip, OutsideToolsReadBackStreamsAndTimes) {
  const Case c = GetParam();
  const std::string out = Path(std::string(c.kind) + "_" + std::to_string(c.muxRate) + ".mpg");
  const std::string rate = c.muxRate ? " --muxrate " + std::to_string(c.muxRate) : "";
  ASSERT_EQ(Shell(Kr4mux() + " --kind " + c.kind + rate + " " + Path(c.video) + " " +
                  Path(c.audio) + " " + out),
            0);
  const std::vector<uint8_t> video = ReadBytes(Path(c.video));
  const std::vector<uint8_t> audio = ReadBytes(Path(c.audio));
  const std::vector<uint8_t> mpg = ReadBytes(out);
  ASSERT_GE(mpg.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(mpg.end() - 4, mpg.end()) == (std::vector<uint8_t>{0, 0, 1, 0xB9}),
            c.endCode);

  EXPECT_EQ(Shell("ffmpeg -v error -i " + out + " -f null -", "/dev/null", Path("decode.txt")), 0);
  EXPECT_EQ(ReadText(Path("decode.txt")), "");
  ASSERT_EQ(
      Shell("ffmpeg -v error -y -i " + out + " -map 0:v:0 -c copy -f mpeg2video " + Path("v.es")),
      0);
  EXPECT_TRUE(ReadBytes(Path("v.es")) == video) << "video differs after ffmpeg";
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + out + " -map 0:a:0 -c copy -f mp2 " + Path("a.es")),
            0);
  EXPECT_TRUE(ReadBytes(Path("a.es")) == audio) << "audio differs after ffmpeg";
  ASSERT_EQ(Shell("extract_mpeg2 " + out, Path("x.es")), 0);
  EXPECT_TRUE(ReadBytes(Path("x.es")) == video) << "video differs after libmpeg2";

  // Times: origin = start delay from the decoder buffers at the mux rate.
  const int64_t sum = c.videoRate + c.audioRate;
  int64_t muxRate = c.muxRate ? c.muxRate / 400 * 400 : (sum + sum / 40) / 400 * 400;
  if (c.rateCap != 0) muxRate = std::min(muxRate, c.rateCap);
  const int64_t videoBuffer = c.videoBuffer;
  const double bytesPerSecond = muxRate / 8.0;
  const int64_t origin =
      c.fixedOrigin ? c.fixedOrigin
                    : std::min<int64_t>(
                          31500, static_cast<int64_t>(0.75 * videoBuffer * 90000 / bytesPerSecond) +
                                     static_cast<int64_t>(0.75 * 4096 * 90000 / bytesPerSecond));
  const std::vector<int64_t> display = DisplayIndexes(video);
  const auto videoTimes = ProbeTimes(out, "v:0", Path("vt.txt"));
  ASSERT_EQ(videoTimes.size(), display.size());
  int timed = 0;
  for (size_t k = 0; k < display.size(); ++k) {
    const int64_t pts = videoTimes[k].pts, dts = videoTimes[k].dts;
    if (pts < 0) continue;
    ++timed;
    EXPECT_EQ(pts, origin + 3600 * display[k]) << "picture " << k;
    EXPECT_EQ(dts, origin + 3600 * (static_cast<int64_t>(k) - 1)) << "picture " << k;
  }
  EXPECT_GT(timed, static_cast<int>(display.size()) / 2);
  const std::vector<int64_t> frames = FramePositions(audio, c.audioRate, c.sampleRate);
  const auto audioTimes = ProbeTimes(out, "a:0", Path("at.txt"));
  ASSERT_EQ(audioTimes.size(), frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    const int64_t ticks27 =
        frames[k] / c.audioRate * 216000000 + frames[k] % c.audioRate * 216000000 / c.audioRate;
    const int64_t expected = origin + ticks27 / 300;
    // A frame that begins a packet carries the packet's time (ffprobe knows
    // its position); ffmpeg interpolates the others from its own frame duration.
    if (audioTimes[k].pos >= 0) {
      EXPECT_EQ(audioTimes[k].pts, expected) << "frame " << k;
    } else {
      EXPECT_NEAR(audioTimes[k].pts, expected, 3) << "frame " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MuxToolsRoundTrip,
    ::testing::Values(
        Case{"system", "v.m1v", "a48.mp2", 1150000, 192000, 48000, 0, 47104, 0, 0},
        Case{"system", "v.m1v", "a44.mp2", 1150000, 224000, 44100, 1500000, 47104, 0, 0},
        Case{"program", "v.m2v", "a48.mp2", 5000000, 192000, 48000, 0, 237568, 0, 0},
        Case{"program", "v.m2v", "a44.mp2", 5000000, 224000, 44100, 6000000, 237568, 0, 0},
        Case{"svcd", "s.m2v", "a44.mp2", 2600000, 224000, 44100, 0, 235520, 2788800, 0},
        Case{"vcd", "v.m1v", "a44.mp2", 1150000, 224000, 44100, 0, 47104, 0, 22400},
        Case{"dvd", "d.m2v", "a48.mp2", 5000000, 192000, 48000, 0, 237568, 0, 0, false}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(info.param.kind) + (info.param.muxRate ? "_constant" : "_variable");
    });

// A variable-rate video (rate field 0x3FFFF) has its average rate counted over the whole
// stream; from a pipe, which can be read only once, the multiplex must be the one its file gives.
TEST_F(MuxTools, VariableRateVideoFromAPipeMultiplexesAsFromItsFile) {
  const std::string v = Path("vbr.m2v"), a = Path("a48.mp2");
  ASSERT_EQ(
      Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 2 -c:v mpeg2video "
            "-b:v 5000k -f mpeg2video " +
            v),
      0);
  const std::vector<uint8_t> es = ReadBytes(v);
  ASSERT_GT(es.size(), 12u);
  ASSERT_EQ((es[8] << 10 | es[9] << 2 | es[10] >> 6), 0x3FFFF);  // bit_rate_value
  ASSERT_EQ(Shell(Kr4mux() + " --kind dvd " + v + " " + a + " " + Path("file.vob")), 0);
  ASSERT_EQ(
      Shell("cat " + v + " | " + Kr4mux() + " --kind dvd /dev/stdin " + a + " " + Path("pipe.vob")),
      0);
  EXPECT_EQ(ReadBytes(Path("pipe.vob")), ReadBytes(Path("file.vob")));
}

// Every refusal is one line in words with exit 2; a failed output is exit 1
// with the path and the reason.
TEST_F(MuxTools, RefusalsAndFailuresEndWithOneLineInWords) {
  const std::string v = Path("v.m1v"), a = Path("a48.mp2"), out = Path("bad.mpg");
  Shell("head -c 12 " + v, Path("nopicture.m1v"));  // a sequence header alone
  Shell("head -c 100 " + Path("a44.mp2"), Path("cut.mp2"));
  Shell("mkdir -p " + Path("folder"));
  struct Case {
    const char* name;
    std::string arguments;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"audio as video", "--kind system " + a + " " + a + " " + out, 2,
       "'" + a + "' is not an MPEG-1/2 video elementary stream"},
      {"video as audio", "--kind system " + v + " " + v + " " + out, 2,
       "'" + v + "' is not an MPEG audio Layer I/II stream"},
      {"missing input", "--kind system " + v + " " + Path("missing.mp2") + " " + out, 2,
       "cannot read '" + Path("missing.mp2") + "': No such file or directory"},
      {"folder as input", "--kind dvd " + Path("folder") + " " + a + " " + out, 2,
       "cannot read '" + Path("folder") + "': Is a directory"},
      {"video without a picture", "--kind system " + Path("nopicture.m1v") + " " + a + " " + out, 2,
       "'" + Path("nopicture.m1v") + "' holds no picture"},
      {"audio without a whole frame", "--kind system " + v + " " + Path("cut.mp2") + " " + out, 2,
       "'" + Path("cut.mp2") + "' holds no whole audio frame"},
      {"VCD with 48 kHz 192 kbit/s audio", "--kind vcd " + v + " " + a + " " + out, 2,
       "VCD needs 44.1 kHz Layer II at 224 kbit/s (112 kbit/s mono)"},
      {"SVCD with 48 kHz audio", "--kind svcd " + Path("s.m2v") + " " + a + " " + out, 2,
       "SVCD needs 44.1 kHz Layer II at 64 to 384 kbit/s (32 to 192 kbit/s mono)"},
      {"system stream with MPEG-2 video", "--kind system " + Path("v.m2v") + " " + a + " " + out, 2,
       "an MPEG-1 system stream takes MPEG-1 video only"},
      {"VCD with MPEG-2 video", "--kind vcd " + Path("v.m2v") + " " + Path("a44.mp2") + " " + out,
       2, "VCD needs MPEG-1 video"},
      {"mux rate beyond the rate field",
       "--kind system --muxrate 4294967295 " + v + " " + a + " " + out, 2,
       "mux rate 4294967295 bit/s is refused: these streams take 1375600 to 1677721200 bit/s"},
      {"mux rate below the streams", "--kind system --muxrate 1300000 " + v + " " + a + " " + out,
       2, "mux rate 1300000 bit/s is refused: these streams take 1375600 to 1677721200 bit/s"},
      {"DVD above its highest rate",
       "--kind dvd --muxrate 10080400 " + Path("d.m2v") + " " + a + " " + out, 2,
       "mux rate 10080400 bit/s is refused: these streams take 5322000 to 10080000 bit/s"},
      {"VCD at another rate",
       "--kind vcd --muxrate 2000000 " + v + " " + Path("a44.mp2") + " " + out, 2,
       "mux rate 2000000 bit/s is refused: this kind runs at 1411200 bit/s only"},
      {"SVCD at another rate",
       "--kind svcd --muxrate 2000000 " + Path("s.m2v") + " " + Path("a44.mp2") + " " + out, 2,
       "mux rate 2000000 bit/s is refused: this kind runs at 2788800 bit/s only"},
      {"unknown kind", "--kind tape " + v + " " + a + " " + out, 2,
       "unknown kind 'tape' (system, program, vcd, svcd or dvd)"},
      {"mux rate not a number", "--kind system --muxrate fast " + v + " " + a + " " + out, 2,
       "bad mux rate 'fast' (bits per second, at least 400)"},
      {"no output named", "--kind system " + v + " " + a, 2,
       "needs --kind and three files: VIDEO AUDIO OUT (see --help)"},
      {"full disk", "--kind system " + v + " " + a + " /dev/full", 1,
       "cannot write /dev/full: No space left on device"},
      {"output in a missing folder", "--kind system " + v + " " + a + " " + Path("none/x.mpg"), 1,
       "cannot write " + Path("none/x.mpg") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    Shell("rm -f " + out);
    EXPECT_EQ(Shell(Kr4mux() + " " + c.arguments, "/dev/null", Path("err.txt")), c.exitCode)
        << c.name;
    EXPECT_EQ(ReadText(Path("err.txt")), "kr4mux: " + c.message + "\n") << c.name;
    // A refusal leaves no output behind.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}

// One stream of 1 s beside one of 8 s: the longer runs on to its end after
// the shorter has ended, whichever of them is the longer.
struct UnevenCase {
  const char* kind;
  const char* video;  // prefix of the 1 s and 8 s files
  const char* audio;
  bool audioLonger;
};

void PrintTo(const UnevenCase& c, std::ostream* os) {
  *os << c.kind << " with the " << (c.audioLonger ? "audio" : "video") << " longer";
}

class MuxToolsUneven : public ::testing::TestWithParam<UnevenCase> {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testsupport::TempDir>();
    dir_ = folder_->Path().string();
    for (const char* seconds : {"1", "8"}) {
      const std::string t = std::string(" -t ") + seconds + " ";
      for (const auto& [arguments, name] : std::vector<std::pair<std::string, std::string>>{
               {"testsrc=size=352x288:rate=25" + t +
                    "-c:v mpeg1video -b:v 1150k -maxrate 1150k -minrate 1150k -bufsize 320k "
                    "-f mpeg1video",
                "m1_"},
               {"testsrc=size=480x576:rate=25" + t +
                    "-c:v mpeg2video -b:v 2000k -maxrate 2600k -bufsize 1835k -f mpeg2video",
                "s2_"},
               {"testsrc=size=720x576:rate=25" + t +
                    "-c:v mpeg2video -aspect 4:3 -b:v 5000k -minrate 5000k -maxrate 5000k "
                    "-bufsize 1835k -f mpeg2video",
                "d2_"},
               {"sine=sample_rate=44100" + t + "-ac 2 -c:a mp2 -b:a 224k -f mp2", "a44_"},
               {"sine=sample_rate=48000" + t + "-ac 2 -c:a mp2 -b:a 192k -f mp2", "a48_"}})
        ASSERT_TRUE(
            testsupport::MadeByFfmpeg("-f lavfi -i " + arguments, dir_ + "/" + name + seconds))
            << arguments;
    }
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static inline std::unique_ptr<testsupport::TempDir> folder_;
  static std::string dir_;
};

std::string MuxToolsUneven::dir_;

// Packets and the time they span (first to last presentation time plus one
// frame), as ffprobe reads one stream of a file.
struct Span {
  size_t packets = 0;
  double seconds = 0;
};

// Asked once per file and stream: the cases share inputs.
Span ProbeSpan(const std::string& file, const char* stream, const std::string& scratch) {
  return venc::fixture::KeptPerFile(file, stream, [&] {
    Shell("ffprobe -v error -select_streams " + std::string(stream) +
              " -show_entries packet=pts_time,duration_time -of csv=p=0 " + file,
          scratch);
    Span span;
    double first = 1e9, last = -1e9, duration = 0;
    std::istringstream lines(ReadText(scratch));
    for (std::string line; std::getline(lines, line);) {
      const size_t comma = line.find(',');
      ++span.packets;
      if (line.rfind("N/A", 0) == 0) continue;
      const double pts = std::stod(line);
      first = std::min(first, pts);
      if (pts > last) {
        last = pts;
        duration = comma != std::string::npos && line.compare(comma + 1, 3, "N/A") != 0
                       ? std::stod(line.substr(comma + 1))
                       : 0;
      }
    }
    span.seconds = span.packets > 0 ? last - first + duration : 0;
    return span;
  });
}

// dvdauthor's title set of one VOB at its defaults: its log when it fails,
// warns or errs, else empty.
std::string DvdauthorComplaints(const std::string& vob, const std::string& dir) {
  const std::string log = dir + "/dvdauthor.txt";
  const int code =
      Shell("rm -rf " + dir + "/dvd && VIDEO_FORMAT=PAL dvdauthor -o " + dir + "/dvd -t " + vob,
            log, log);
  const std::string text = ReadText(log);
  const bool clean =
      code == 0 && text.find("ERR") == std::string::npos && text.find("WARN") == std::string::npos;
  return clean ? "" : text;
}

TEST_P(MuxToolsUneven, LongerStreamRunsToItsEnd) {
  const UnevenCase c = GetParam();
  const std::string video = dir_ + "/" + c.video + (c.audioLonger ? "_1" : "_8");
  const std::string audio = dir_ + "/" + c.audio + (c.audioLonger ? "_8" : "_1");
  const std::string out = dir_ + "/" + c.kind + (c.audioLonger ? "_a.mpg" : "_v.mpg");
  ASSERT_EQ(Shell(std::string(KR4_BIN_DIR) + "/kr4mux --kind " + c.kind + " " + video + " " +
                      audio + " " + out,
                  "/dev/null", dir_ + "/err.txt"),
            0)
      << ReadText(dir_ + "/err.txt");
  EXPECT_EQ(Shell("ffmpeg -v error -i " + out + " -f null -", "/dev/null", dir_ + "/decode.txt"),
            0);
  EXPECT_EQ(ReadText(dir_ + "/decode.txt"), "");
  for (const auto& [stream, input, seconds] :
       {std::tuple{"v:0", video, c.audioLonger ? 1.0 : 8.0},
        std::tuple{"a:0", audio, c.audioLonger ? 8.0 : 1.0}}) {
    const Span in = ProbeSpan(input, "0", dir_ + "/probe.txt");
    const Span muxed = ProbeSpan(out, stream, dir_ + "/probe.txt");
    EXPECT_EQ(muxed.packets, in.packets) << stream;
    EXPECT_NEAR(muxed.seconds, seconds, 0.06) << stream;
  }
  if (std::string(c.kind) == "dvd") EXPECT_EQ(DvdauthorComplaints(out, dir_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MuxToolsUneven,
    ::testing::Values(UnevenCase{"system", "m1", "a44", true},
                      UnevenCase{"system", "m1", "a44", false},
                      UnevenCase{"program", "d2", "a48", true},
                      UnevenCase{"program", "d2", "a48", false},
                      UnevenCase{"vcd", "m1", "a44", true}, UnevenCase{"vcd", "m1", "a44", false},
                      UnevenCase{"svcd", "s2", "a44", true}, UnevenCase{"svcd", "s2", "a44", false},
                      UnevenCase{"dvd", "d2", "a48", true}, UnevenCase{"dvd", "d2", "a48", false}),
    [](const ::testing::TestParamInfo<UnevenCase>& info) {
      return std::string(info.param.kind) +
             (info.param.audioLonger ? "_audio_longer" : "_video_longer");
    });

// A minute of DVD video puts GOP headers at every place in the packs, a few of
// them within bytes of a pack's end: every VOBU still opens with the pack that
// holds its sequence header from the first byte, so dvdauthor reads the frame
// rate and aspect ratio there, and every picture and audio frame arrives.
TEST(MuxToolsDvd, EveryVobuOpensWithItsSequenceHeader) {
  const testsupport::TempDir folder;
  const std::string dir = folder.Path().string();
  const std::string video = dir + "/v.m2v", audio = dir + "/a.mp2", vob = dir + "/v.vob";
  const std::string ff = "ffmpeg -v error -y -f lavfi ";
  ASSERT_EQ(Shell(ff +
                  "-i testsrc2=size=720x576:rate=25 -t 60 -c:v mpeg2video -aspect 4:3 -b:v 6000k "
                  "-maxrate 8000k -bufsize 1835k -bf 2 -g 12 -f mpeg2video " +
                  video),
            0);
  ASSERT_EQ(Shell(ff + "-i sine=sample_rate=48000 -t 60 -ac 2 -c:a mp2 -b:a 192k -f mp2 " + audio),
            0);
  ASSERT_EQ(
      Shell(std::string(KR4_BIN_DIR) + "/kr4mux --kind dvd " + video + " " + audio + " " + vob), 0);

  const muxtools::VobuScan scan = muxtools::ScanVobus(ReadBytes(vob));
  EXPECT_EQ(scan.vobus, 126);  // 1500 pictures in GOPs of 12, one VOBU each
  EXPECT_TRUE(scan.strayOpenings.empty())
      << scan.strayOpenings.size() << " VOBUs, the first at pack " << scan.strayOpenings.front();
  EXPECT_EQ(DvdauthorComplaints(vob, dir), "");
  for (const auto& [stream, input] : {std::pair{"v:0", video}, std::pair{"a:0", audio}}) {
    const Span in = ProbeSpan(input, "0", dir + "/probe.txt");
    const Span muxed = ProbeSpan(vob, stream, dir + "/probe.txt");
    EXPECT_EQ(muxed.packets, in.packets) << stream;
    EXPECT_NEAR(muxed.seconds, 60.0, 0.06) << stream;
  }
}

// A run that ends starved ends in repeated pictures of a few hundred bytes,
// several to a packet. The picture shown last must still begin a packet and
// carry its times, or readers find the stream's end early: with P pictures
// only, and with B pictures whose last reference picture comes before them.
struct TailCase {
  const char* kind;
  const char* codec;  // ffmpeg's encoder and muxer
  const char* size;
  int bFrames;
  const char* audio;
};

void PrintTo(const TailCase& c, std::ostream* os) {
  *os << c.kind << " of " << c.codec << " " << c.size << " with " << c.bFrames << " B pictures";
}

class MuxToolsStillTail : public MuxTools, public ::testing::WithParamInterface<TailCase> {};

TEST_P(MuxToolsStillTail, PictureShownLastKeepsItsTime) {
  const TailCase c = GetParam();
  const std::string name = std::string(c.kind) + "_tail";
  const std::string video = Path(name + ".es"), out = Path(name + ".mpg");
  // 1 s of moving pictures, then 0.4 s of the last one standing still.
  ASSERT_TRUE(testsupport::MadeByFfmpeg(
      std::string("-f lavfi -i testsrc=size=") + c.size +
          ":rate=25:duration=1,tpad=stop_mode=clone:stop_duration=0.4 -c:v " + c.codec +
          " -aspect 4:3 -q:v 4 -g 12 -bf " + std::to_string(c.bFrames) + " -f " + c.codec,
      video));
  const Span in = ProbeSpan(video, "0", Path("probe.txt"));
  ASSERT_EQ(in.packets, 35u);
  ASSERT_EQ(Shell(Kr4mux() + " --kind " + c.kind + " " + video + " " + Path(c.audio) + " " + out),
            0);
  const Span muxed = ProbeSpan(out, "v:0", Path("probe.txt"));
  EXPECT_EQ(muxed.packets, 35u);
  EXPECT_NEAR(muxed.seconds, 1.4, 0.02);
  if (std::string(c.kind) == "dvd") EXPECT_EQ(DvdauthorComplaints(out, dir_), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MuxToolsStillTail,
    ::testing::Values(TailCase{"dvd", "mpeg2video", "352x288", 0, "a48.mp2"},
                      TailCase{"program", "mpeg2video", "352x288", 2, "a48.mp2"},
                      TailCase{"svcd", "mpeg2video", "480x576", 0, "a44.mp2"},
                      TailCase{"system", "mpeg1video", "352x288", 0, "a44.mp2"},
                      TailCase{"vcd", "mpeg1video", "352x288", 2, "a44.mp2"}),
    [](const ::testing::TestParamInfo<TailCase>& info) {
      return std::string(info.param.kind) + "_" + std::to_string(info.param.bFrames) + "_b";
    });

}  // namespace
