// kr4mux judged by outside tools: ffmpeg and libmpeg2 must read back the very
// elementary streams that went in, ffprobe must see the times the multiplexer
// promises, and bad input must end the command with one line and exit 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tool_shell.h"

namespace {

using muxtools::ReadBytes;
using muxtools::ReadText;
using muxtools::Shell;

// Makes the input streams once for a whole suite. The round-trip suite derives from this class and
// is a suite of its own, so the streams are made again for it in a new folder and `dir_` is set
// anew.
class MuxTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/kr4mux_test_XXXXXX";
    dir_ = mkdtemp(pattern);
    const std::string ff = "ffmpeg -v error -y ";
    // Two seconds at 25 pictures a second. Two B pictures between references make coded order
    // differ from display order, so presentation and decoding times must differ too.
    ASSERT_EQ(Shell(ff + "-f lavfi -i testsrc=size=352x288:rate=25 -t 2 -c:v mpeg1video -b:v 1150k "
                       "-maxrate 1150k -minrate 1150k -bufsize 320k -bf 2 -g 12 -f mpeg1video " + dir_ + "/v.m1v"), 0);
    ASSERT_EQ(Shell(ff + "-f lavfi -i testsrc=size=480x576:rate=25 -t 2 -c:v mpeg2video -b:v 5000k "
                       "-maxrate 5000k -bufsize 1835k -bf 2 -g 15 -f mpeg2video " + dir_ + "/v.m2v"), 0);
    // The svcd case reckons with this stream's maximum of 2600k, not its average of 2000k.
    ASSERT_EQ(Shell(ff + "-f lavfi -i testsrc=size=480x576:rate=25 -t 2 -c:v mpeg2video -b:v 2000k "
                       "-maxrate 2600k -bufsize 1835k -bf 2 -g 15 -f mpeg2video " + dir_ + "/s.m2v"), 0);
    ASSERT_EQ(Shell(ff + "-f lavfi -i testsrc=size=720x576:rate=25 -t 2 -c:v mpeg2video -aspect 4:3 -b:v 5000k "
                       "-minrate 5000k -maxrate 5000k -bufsize 1835k -bf 2 -g 12 -f mpeg2video " + dir_ + "/d.m2v"), 0);
    ASSERT_EQ(Shell(ff + "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a mp2 -b:a 192k "
                       "-f mp2 " + dir_ + "/a48.mp2"), 0);
    // At 44.1 kHz a frame is not a whole number of bytes long, so padding varies the frame size;
    // the 48 kHz stream has equal frames of 576 bytes.
    ASSERT_EQ(Shell(ff + "-f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 -ac 2 -c:a mp2 -b:a 224k "
                       "-f mp2 " + dir_ + "/a44.mp2"), 0);
  }
  static void TearDownTestSuite() { Shell("rm -rf " + dir_); }

  static std::string Path(const std::string& name) { return dir_ + "/" + name; }
  static std::string Kr4mux() { return std::string(KR4_BIN_DIR) + "/kr4mux"; }

  static std::string dir_;
};

std::string MuxTools::dir_;

// Display index of every picture in coded order: GOP base + temporal reference.
std::vector<int64_t> DisplayIndexes(const std::vector<uint8_t>& es) {
  std::vector<int64_t> indexes;
  // `base` counts the pictures of all earlier GOPs and `counted` those of the current one, because
  // the temporal reference starts again at 0 with each GOP. A picture with reference 2 after a
  // first GOP of 12 gets index 14.
  int64_t base = 0, counted = 0;
  for (size_t i = 0; i + 5 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    if (es[i + 3] == 0xB8) {
      base += counted;
      counted = 0;
    } else if (es[i + 3] == 0x00) {
      // The temporal reference is ten bits: the byte after the start code and the top two bits of
      // the next. Bytes 0x01 0x40 give 4 + 1 = 5.
      indexes.push_back(base + ((es[i + 4] << 2) | (es[i + 5] >> 6)));
      ++counted;
    }
  }
  return indexes;
}

// Byte position of every Layer II frame, from the headers' rate and padding.
std::vector<int64_t> FramePositions(const std::vector<uint8_t>& es, int64_t bitRate, int64_t sampleRate) {
  std::vector<int64_t> positions;
  for (size_t at = 0; at + 4 <= es.size();) {
    positions.push_back(static_cast<int64_t>(at));
    // A Layer II frame holds 1152 samples, thus 144 * bit rate / sample rate bytes, rounded down,
    // plus one when the padding bit is set: 224000 at 44100 gives 731 or 732.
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
    // Anything but a number or N/A, an empty field included, makes stoll throw and so fails the
    // test.
    const auto value = [](const std::string& s) { return s == "N/A" ? -1 : std::stoll(s); };
    packets.push_back({value(pts), value(dts), value(pos)});
  }
  return packets;
}

// One multiplexer run and the figures its expected times are worked out from. The rates are in
// bits per second and the buffer in bytes.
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

// Adds the parameter to the shared fixture here, so that the plain TEST_F cases can use MuxTools
// without one.
class MuxToolsRoundTrip : public MuxTools, public ::testing::WithParamInterface<Case> {};

TEST_P(MuxToolsRoundTrip, OutsideToolsReadBackStreamsAndTimes) {
  const Case c = GetParam();
  // The rate is part of the name, so two cases of one kind do not write the same file.
  const std::string out = Path(std::string(c.kind) + "_" + std::to_string(c.muxRate) + ".mpg");
  const std::string rate = c.muxRate ? " --muxrate " + std::to_string(c.muxRate) : "";
  ASSERT_EQ(Shell(Kr4mux() + " --kind " + c.kind + rate + " " + Path(c.video) + " " + Path(c.audio) + " " + out), 0);
  const std::vector<uint8_t> video = ReadBytes(Path(c.video));
  const std::vector<uint8_t> audio = ReadBytes(Path(c.audio));
  const std::vector<uint8_t> mpg = ReadBytes(out);
  ASSERT_GE(mpg.size(), 4u);
  // Compares two truths: the last four bytes are the program end code exactly when the case says
  // so, which makes a stray end code in the dvd case a failure too.
  EXPECT_EQ(std::vector<uint8_t>(mpg.end() - 4, mpg.end()) == (std::vector<uint8_t>{0, 0, 1, 0xB9}), c.endCode);

  EXPECT_EQ(Shell("ffmpeg -v error -i " + out + " -f null -", "/dev/null", Path("decode.txt")), 0);
  // ffmpeg can report damage and still exit 0, so its error log must be empty as well.
  EXPECT_EQ(ReadText(Path("decode.txt")), "");
  // Copying without re-encoding is what allows a byte-for-byte comparison with the input.
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + out + " -map 0:v:0 -c copy -f mpeg2video " + Path("v.es")), 0);
  EXPECT_TRUE(ReadBytes(Path("v.es")) == video) << "video differs after ffmpeg";
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + out + " -map 0:a:0 -c copy -f mp2 " + Path("a.es")), 0);
  EXPECT_TRUE(ReadBytes(Path("a.es")) == audio) << "audio differs after ffmpeg";
  ASSERT_EQ(Shell("extract_mpeg2 " + out, Path("x.es")), 0);
  EXPECT_TRUE(ReadBytes(Path("x.es")) == video) << "video differs after libmpeg2";

  // Times: origin = start delay from the decoder buffers at the mux rate.
  const int64_t sum = c.videoRate + c.audioRate;
  // The rate is rounded down to a multiple of 400 bit/s, as the mux rate field counts units of 50
  // bytes a second. Without a given rate it is the sum plus a fortieth: 1150000 + 192000 =
  // 1342000, plus 33550 is 1375550, rounded to 1375200.
  int64_t muxRate = c.muxRate ? c.muxRate / 400 * 400 : (sum + sum / 40) / 400 * 400;
  if (c.rateCap != 0) muxRate = std::min(muxRate, c.rateCap);
  const int64_t videoBuffer = c.videoBuffer;
  const double bytesPerSecond = muxRate / 8.0;
  // The time to fill three quarters of the video buffer and of the 4096-byte audio buffer, in 90
  // kHz ticks and at most 31500 (0.35 s). At 1375200 bit/s the first case gets 18496 + 1608 =
  // 20104; svcd would need over 45000 for its video alone and so gets the limit.
  const int64_t origin =
      c.fixedOrigin ? c.fixedOrigin
                    : std::min<int64_t>(31500, static_cast<int64_t>(0.75 * videoBuffer * 90000 / bytesPerSecond) +
                                                   static_cast<int64_t>(0.75 * 4096 * 90000 / bytesPerSecond));
  const std::vector<int64_t> display = DisplayIndexes(video);
  const auto videoTimes = ProbeTimes(out, "v:0", Path("vt.txt"));
  ASSERT_EQ(videoTimes.size(), display.size());
  int timed = 0;
  for (size_t k = 0; k < display.size(); ++k) {
    const int64_t pts = videoTimes[k].pts, dts = videoTimes[k].dts;
    // Not every picture need carry a time; those without are skipped and the count below keeps the
    // loop from passing on too few.
    if (pts < 0) continue;
    ++timed;
    EXPECT_EQ(pts, origin + 3600 * display[k]) << "picture " << k;
    // Decoding runs one picture period (3600 ticks at 25 a second) ahead of the origin, in coded
    // order. A picture coded second and shown fourth has its decoding time at the origin and its
    // presentation time 10800 later.
    EXPECT_EQ(dts, origin + 3600 * (static_cast<int64_t>(k) - 1)) << "picture " << k;
  }
  EXPECT_GT(timed, static_cast<int>(display.size()) / 2);
  const std::vector<int64_t> frames = FramePositions(audio, c.audioRate, c.sampleRate);
  const auto audioTimes = ProbeTimes(out, "a:0", Path("at.txt"));
  ASSERT_EQ(audioTimes.size(), frames.size());
  for (size_t k = 0; k < frames.size(); ++k) {
    // Byte position to 27 MHz ticks: 216000000 is 8 bits times 27000000. Splitting off whole
    // seconds keeps the product small without changing the result. Frame 1 at 192000 bit/s starts
    // at byte 576, which gives 648000 ticks, or 2160 at 90 kHz.
    const int64_t ticks27 = frames[k] / c.audioRate * 216000000 + frames[k] % c.audioRate * 216000000 / c.audioRate;
    const int64_t expected = origin + ticks27 / 300;
    // A frame that begins a packet carries the packet's time (ffprobe knows
    // its position); ffmpeg interpolates the others from its own frame duration.
    if (audioTimes[k].pos >= 0) {
      EXPECT_EQ(audioTimes[k].pts, expected) << "frame " << k;
    } else {
      // The expected time follows byte positions, the interpolated one frame durations: after a
      // 731-byte frame at 44.1 kHz these are 2349 and about 2351 ticks.
      EXPECT_NEAR(audioTimes[k].pts, expected, 3) << "frame " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MuxToolsRoundTrip,
    ::testing::Values(Case{"system", "v.m1v", "a48.mp2", 1150000, 192000, 48000, 0, 47104, 0, 0},
                      Case{"system", "v.m1v", "a44.mp2", 1150000, 224000, 44100, 1500000, 47104, 0, 0},
                      Case{"program", "v.m2v", "a48.mp2", 5000000, 192000, 48000, 0, 237568, 0, 0},
                      Case{"program", "v.m2v", "a44.mp2", 5000000, 224000, 44100, 6000000, 237568, 0, 0},
                      Case{"svcd", "s.m2v", "a44.mp2", 2600000, 224000, 44100, 0, 235520, 2788800, 0},
                      Case{"vcd", "v.m1v", "a44.mp2", 1150000, 224000, 44100, 0, 47104, 0, 22400},
                      Case{"dvd", "d.m2v", "a48.mp2", 5000000, 192000, 48000, 0, 237568, 0, 0, false}),
    [](const ::testing::TestParamInfo<Case>& info) {
      // Unique because no kind has more than one constant and one variable case.
      return std::string(info.param.kind) + (info.param.muxRate ? "_constant" : "_variable");
    });

TEST_F(MuxTools, BadInputEndsWithOneLineAndExit2) {
  const std::string v = Path("v.m1v"), a = Path("a48.mp2"), out = Path("bad.mpg");
  // Each command has one thing wrong: audio given as video, video given as audio, a missing file,
  // audio the kind does not take, an unknown kind, a rate that is no number, and no output name.
  const std::string commands[] = {
      Kr4mux() + " --kind system " + a + " " + a + " " + out,
      Kr4mux() + " --kind system " + v + " " + v + " " + out,
      Kr4mux() + " --kind system " + v + " " + Path("missing.mp2") + " " + out,
      Kr4mux() + " --kind vcd " + v + " " + a + " " + out,  // 192 kbit/s audio
      Kr4mux() + " --kind svcd " + Path("s.m2v") + " " + a + " " + out,  // 48 kHz audio
      Kr4mux() + " --kind tape " + v + " " + a + " " + out,
      Kr4mux() + " --kind system --muxrate fast " + v + " " + a + " " + out,
      Kr4mux() + " --kind system " + v + " " + a,
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(Shell(command, "/dev/null", Path("err.txt")), 2) << command;
    const std::string err = ReadText(Path("err.txt"));
    // rfind limited to position 0 tests for a prefix; with the newline count below it allows a
    // single message line and no usage text after it.
    EXPECT_EQ(err.rfind("kr4mux: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// MPEG-1 system streams take only MPEG-1 video: the refusal reaches the user.
TEST_F(MuxTools, SystemKindRefusesMpeg2Video) {
  EXPECT_EQ(Shell(Kr4mux() + " --kind system " + Path("v.m2v") + " " + Path("a48.mp2") + " " + Path("r.mpg"),
                "/dev/null", Path("err.txt")),
            2);
  EXPECT_EQ(ReadText(Path("err.txt")), "kr4mux: the multiplexer refused the streams (code 0x10001)\n");
}

}  // namespace
