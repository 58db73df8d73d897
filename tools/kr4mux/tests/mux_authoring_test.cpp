// VCD, SVCD and DVD streams judged by the authoring tools. kr4mux multiplexes
// an ffmpeg video with our own Layer II audio; vcdimager or dvdauthor must take
// the result as cleanly as mplex's and ffmpeg's multiplex of the very same
// elementary streams, and our overhead must stay within a few percent of theirs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tool_shell.h"

namespace {

using muxtools::ReadText;
using muxtools::Shell;

constexpr int kSeconds = 3;

struct Form {
  const char* kind;
  const char* video;        // ffmpeg's source and options for the video elementary stream
  int sampleRate, bitRate;  // our Layer II audio
  const char* mplex;        // mplex's format
  const char* ffmpeg;       // ffmpeg's muxer and its options for the form
  bool ffmpegKeepsTheSectorClock;
  std::vector<std::string> expectedWarnings;  // vcdimager's or dvdauthor's, for our stream
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.kind; }

struct Verdict {
  bool accepted = false;
  std::vector<std::string> warnings;
  int vobus = -1;  // DVD only
  std::string log;
};

int64_t FileSize(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 ? static_cast<int64_t>(s.st_size) : -1;
}

std::vector<std::string> WarningLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find("WARN") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class MuxAuthoring : public ::testing::TestWithParam<Form> {
 protected:
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The form's video from ffmpeg and a tone through kr4audenc.
  void MakeStreams(const Form& f) {
    const std::string ff = "ffmpeg -v error -y -f lavfi ";
    const std::string seconds = " -t " + std::to_string(kSeconds) + " ";
    ASSERT_EQ(Shell(ff + f.video + seconds + Path("v.es")), 0);
    ASSERT_EQ(Shell(ff + "-i sine=frequency=1000:sample_rate=" + std::to_string(f.sampleRate) +
                    seconds + "-ac 2 " + Path("tone.wav")),
              0);
    ASSERT_EQ(Shell(std::string(KR4_BIN_DIR) + "/kr4audenc --format mp2 --bitrate " +
                    std::to_string(f.bitRate) + " --rate " + std::to_string(f.sampleRate) + " " +
                    Path("tone.wav") + " " + Path("a.mp2")),
              0);
  }

  // vcdimager for VCD and SVCD; dvdauthor's title set and table of contents for DVD.
  Verdict Judge(const Form& f, const std::string& stream, const std::string& name) const {
    Verdict v;
    const std::string log = Path(name + ".log");
    if (std::string(f.kind) != "dvd") {
      const std::string type = std::string(f.kind) == "vcd" ? "vcd2" : "svcd";
      const int code = Shell("cd " + dir_ + " && rm -f t.cue t.bin && vcdimager -t " + type +
                                 " -c t.cue -b t.bin " + stream,
                             log, log);
      v.log = ReadText(log);
      v.accepted = code == 0 && v.log.find("finished ok") != std::string::npos &&
                   v.log.find("ERROR") == std::string::npos;
    } else {
      const std::string out = Path(name + "_dvd");
      const int title = Shell("VIDEO_FORMAT=PAL dvdauthor -o " + out + " -t " + stream, log, log);
      v.log = ReadText(log);
      const int toc = Shell("VIDEO_FORMAT=PAL dvdauthor -o " + out + " -T", log, log);
      v.log += ReadText(log);
      v.accepted = title == 0 && toc == 0 && v.log.find("ERR") == std::string::npos;
      const size_t at = v.log.find("STAT: fixed ");
      if (at != std::string::npos) v.vobus = std::atoi(v.log.c_str() + at + 12);
    }
    v.warnings = WarningLines(v.log);
    return v;
  }

  const testsupport::TempDir folder_;
  const std::string dir_ = folder_.Path().string();
};

TEST_P(MuxAuthoring, ToolsTakeOursAsTheyTakeThePeers) {
  const Form f = GetParam();
  MakeStreams(f);
  if (HasFatalFailure()) return;
  const std::string video = Path("v.es"), audio = Path("a.mp2");
  const std::string ours = Path("kr4.mpg"), mplexed = Path("mplex.mpg"),
                    ffmpeged = Path("ffmpeg.mpg");
  ASSERT_EQ(Shell(std::string(KR4_BIN_DIR) + "/kr4mux --kind " + f.kind + " " + video + " " +
                  audio + " " + ours),
            0);
  ASSERT_EQ(
      Shell("mplex -v 0 -f " + std::string(f.mplex) + " -o " + mplexed + " " + video + " " + audio),
      0);
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + video + " -i " + audio + " -map 0 -map 1 -c copy -f " +
                  f.ffmpeg + " " + ffmpeged),
            0);

  const Verdict our = Judge(f, ours, "kr4");
  EXPECT_TRUE(our.accepted) << our.log;
  EXPECT_EQ(our.warnings, f.expectedWarnings) << our.log;
  for (const auto& [name, path] : {std::pair{"mplex", mplexed}, std::pair{"ffmpeg", ffmpeged}}) {
    const Verdict their = Judge(f, path, name);
    EXPECT_TRUE(their.accepted) << name << "\n" << their.log;
  }

  const double es = static_cast<double>(FileSize(video) + FileSize(audio));
  const double overhead = FileSize(ours) / es, mplexOverhead = FileSize(mplexed) / es,
               ffmpegOverhead = FileSize(ffmpeged) / es;
  std::printf("%s overhead: kr4mux %.4f, mplex -f %s %.4f, ffmpeg -f %s %.4f\n", f.kind, overhead,
              f.mplex, mplexOverhead, f.ffmpeg, ffmpegOverhead);
  EXPECT_LT(overhead, mplexOverhead * 1.03);
  // ffmpeg's VCD skips sectors where it has nothing to send, so its stream is
  // shorter than the 75 sectors a second that a player reads.
  if (f.ffmpegKeepsTheSectorClock) {
    EXPECT_LT(overhead, ffmpegOverhead * 1.03);
  }

  if (std::string(f.kind) == "dvd") {
    EXPECT_NEAR(our.vobus, kSeconds / 0.5, 1) << our.log;
    EXPECT_EQ(Shell("ffmpeg -v error -i " + Path("kr4_dvd/VIDEO_TS/VTS_01_1.VOB") + " -f null -",
                    "/dev/null", Path("decode.txt")),
              0);
    EXPECT_EQ(ReadText(Path("decode.txt")), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, MuxAuthoring,
    ::testing::Values(Form{"vcd",
                           "-i testsrc=size=352x288:rate=25 -c:v mpeg1video -b:v 1150k -maxrate "
                           "1150k -minrate 1150k "
                           "-bufsize 320k -bf 2 -g 12 -f mpeg1video",
                           44100,
                           224000,
                           "1",
                           "vcd -packetsize 2324 -muxrate 1411200",
                           false,
                           {}},
                      Form{"svcd",
                           "-i testsrc=size=480x576:rate=25 -c:v mpeg2video -b:v 2000k -maxrate "
                           "2600k -bufsize 1835k -bf 2 -g 15 "
                           "-f mpeg2video",
                           44100,
                           224000,
                           "4",
                           "svcd -packetsize 2324",
                           true,
                           {"++ WARN: mpeg stream contained no scan information (user) data"}},
                      Form{"dvd",
                           "-i testsrc=size=720x576:rate=25 -c:v mpeg2video -aspect 4:3 -b:v 5000k "
                           "-minrate 5000k -maxrate 5000k "
                           "-bufsize 1835k -bf 2 -g 12 -f mpeg2video",
                           48000,
                           192000,
                           "8",
                           "dvd -packetsize 2048 -muxrate 10080000",
                           true,
                           {}}),
    [](const ::testing::TestParamInfo<Form>& info) { return std::string(info.param.kind); });

}  // namespace

namespace {

// A variable-rate DVD video far below its stated peak rate still gets a VOBU
// for every GOP of about 0.5 s, as mplex gives it, and dvdauthor takes it.
TEST(MuxAuthoringDvd, VobusFollowTheGopsAtVariableRate) {
  const testsupport::TempDir folder;
  const std::string dir = folder.Path().string();
  const std::string ff = "ffmpeg -v error -y -f lavfi ";
  ASSERT_EQ(Shell(ff +
                  "-i testsrc=size=720x576:rate=25 -t 4 -c:v mpeg2video -aspect 4:3 -b:v 2000k "
                  "-maxrate 8000k "
                  "-bufsize 1835k -bf 2 -g 12 -f mpeg2video " +
                  dir + "/v.m2v"),
            0);
  ASSERT_EQ(Shell(ff + "-i sine=sample_rate=48000 -t 4 -ac 2 -c:a mp2 -b:a 192k -f mp2 " + dir +
                  "/a.mp2"),
            0);
  ASSERT_EQ(Shell(std::string(KR4_BIN_DIR) + "/kr4mux --kind dvd " + dir + "/v.m2v " + dir +
                  "/a.mp2 " + dir + "/v.vob"),
            0);
  EXPECT_EQ(Shell("VIDEO_FORMAT=PAL dvdauthor -o " + dir + "/dvd -t " + dir + "/v.vob",
                  dir + "/log", dir + "/log"),
            0);
  const std::string log = ReadText(dir + "/log");
  EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERR"), std::string::npos) << log;
  const size_t at = log.find("STAT: fixed ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(std::atoi(log.c_str() + at + 12), 9) << log;  // 100 pictures in GOPs of 12
}

}  // namespace
