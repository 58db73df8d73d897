// kr4mab end to end: its usage answers and MP4 files judged by ffprobe and ffmpeg (with hint
// tracks and with a scene description), interrupts and full disks.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "general/mp4/tests/mp4_test_helpers.h"
#include "kr4mab_fixture.h"
#include "media_files/tests/y4m_damage.h"

namespace {

using kr4mabtest::Kr4mab;
using kr4mabtest::ToolRun;

struct UsageCase {
  const char* name;
  const char* arguments;  // $ stands for the clip folder
  const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name << " (" << c.arguments << ")"; }

std::string InFolder(std::string arguments, const std::string& folder) {
  for (size_t at; (at = arguments.find('$')) != std::string::npos;)
    arguments.replace(at, 1, folder);
  return arguments;
}

// Inputs at and beyond the edges of what the engine takes, a fifth of a second each.
class Kr4mabLimits : public Kr4mab {
 protected:
  static void SetUpTestSuite() {
    Kr4mab::SetUpTestSuite();
    const std::string clip = "-frames:v 5 -pix_fmt yuv420p ";
    Make("-f lavfi -i testsrc=size=63x48:rate=25 " + clip + Path("odd.y4m"));
    Make("-f lavfi -i testsrc=size=18x50:rate=25 " + clip + Path("part.y4m"));
    Make("-f lavfi -i testsrc=size=64x48:rate=1000 " + clip + Path("fast.y4m"));
    Make("-f lavfi -i testsrc=size=64x48:rate=50 -frames:v 10 -pix_fmt yuv420p " +
         Path("fifty.y4m"));
    Make("-f lavfi -i testsrc=size=176x144:rate=1/1000 " + clip + Path("slow.y4m"));
    Make("-f lavfi -i testsrc=size=64x48:rate=15 " + clip + Path("fifteen.y4m"));
    Make("-f lavfi -i testsrc=size=64x48:rate=1/100 -frames:v 2 -pix_fmt yuv420p " +
         Path("slowest.y4m"));
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=";
    Make(tone + "48000 -ac 2 -t 0.2 " + Path("stereo.wav"));
    Make(tone + "48000 -ac 1 -t 0.2 " + Path("mono.wav"));
    Make(tone + "96000 -ac 2 -t 0.2 " + Path("high.wav"));
    Make(tone + "48000 -ac 2 -t 0 " + Path("empty.wav"));
    Make(tone + "48000 -ac 1 -t 0.2 -c:a pcm_u8 " + Path("u8.wav"));
    // The 64x48 clip cut inside its fourth picture and inside its first: a marker and 4608
    // bytes a picture after the header line.
    const std::string whole = ostest::ReadText(Path("yuv420p.y4m"));
    const size_t header = whole.find('\n') + 1, picture = 6 + 4608;
    std::ofstream(Path("cut.y4m"), std::ios::binary) << whole.substr(0, header + 3 * picture + 100);
    std::ofstream(Path("cut_first.y4m"), std::ios::binary) << whole.substr(0, header + 16);
    // 20 pictures whose sixth marker is damaged: most of the clip lies after it.
    const std::string pictures = whole.substr(header);
    std::ofstream(Path("damaged.y4m"), std::ios::binary) << media_test::DamageY4mMarker(
        whole.substr(0, header) + pictures + pictures + pictures + pictures, 6);
  }
};

class Kr4mabUsage : public Kr4mabLimits, public testing::WithParamInterface<UsageCase> {};

TEST_P(Kr4mabUsage, RefusesWithOneLineAndStatus2) {
  ToolRun run = Tool(InFolder(GetParam().arguments, folder_->Path().string()));
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find(InFolder(GetParam().message, folder_->Path().string())),
            std::string::npos)
      << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

const UsageCase kUsageCases[] = {
    {"NoArguments", "", "kr4mab: needs an input, --video IN.y4m or --capture, and an output"},
    {"NoVideo", "--mp4 $/x.mp4", "--video or --capture is required"},
    {"NoOutput", "--video $/yuv420p.y4m", "--mp4 or --rtp is required"},
    {"UnknownOption", "--video $/yuv420p.y4m --fast", "unknown option --fast"},
    {"MissingValue", "--video $/yuv420p.y4m --mp4", "--mp4 needs a value"},
    {"HintWithoutFile", "--video $/yuv420p.y4m --hint", "--hint needs --mp4"},
    {"SdpWithoutRtp", "--video $/yuv420p.y4m --sdp $/x.sdp", "--sdp needs --rtp"},
    {"OddPort", "--video $/yuv420p.y4m --rtp 127.0.0.1:7001", "--rtp takes ADDR:PORT"},
    {"ThreeBFrames", "--video $/yuv420p.y4m --bframes 3", "--bframes takes 0 to 2, not '3'"},
    {"UnknownCodec", "--video $/yuv420p.y4m --acodec mp3", "--acodec takes aac, aac-mpeg2"},
    {"MissingClip", "--video $/none.y4m --mp4 $/x.mp4", "none.y4m"},
    {"Not420", "--video $/yuv422p.y4m --mp4 $/x.mp4", "only 4:2:0 pictures"},
    {"NotWav", "--video $/yuv420p.y4m --audio $/yuv420p.y4m --mp4 $/x.mp4", "yuv420p.y4m"},
    // Each input named once, with the reader's reason.
    {"EightBitWav", "--video $/yuv420p.y4m --audio $/u8.wav --mp4 $/x.mp4",
     "kr4mab: $/u8.wav: not a 16-bit PCM WAV file\n"},
    {"WavForPictures", "--video $/stereo.wav --mp4 $/x.mp4",
     "kr4mab: $/stereo.wav: not a Y4M file (no YUV4MPEG2 signature)\n"},
    // The engine's own ranges, refused before it starts.
    {"VideoRateAboveTheEngine", "--video $/yuv420p.y4m --vbitrate 12000",
     "--vbitrate takes 1 to 10000 kbit/s, not '12000'"},
    {"KeyPeriodBelowTheEngine", "--video $/yuv420p.y4m --key 0.1",
     "--key takes 0.5 to 60 seconds, not '0.1'"},
    {"PacketSizeBelowTheEngine", "--video $/yuv420p.y4m --rtp 127.0.0.1:7000 --mtu 100",
     "--mtu takes 300 to 65535 bytes, not '100'"},
    {"PortBelowTheEngine", "--video $/yuv420p.y4m --rtp 127.0.0.1:1000",
     "--rtp takes ADDR:PORT with an even port from 1024 to 65534, not '127.0.0.1:1000'"},
    {"AudioRateBelowEveryCoder", "--video $/yuv420p.y4m --abitrate 8",
     "--abitrate takes 16 to 192 kbit/s, not '8'"},
    {"AudioRateBelowStereo48k",
     "--video $/yuv420p.y4m --audio $/stereo.wav --abitrate 40 --mp4 $/x.mp4",
     "--abitrate takes 48 to 192 kbit/s with $/stereo.wav (48000 Hz, 2 channels), not '40'"},
    {"AudioRateAboveMono48k",
     "--video $/yuv420p.y4m --audio $/mono.wav --abitrate 161 --mp4 $/x.mp4",
     "--abitrate takes 32 to 160 kbit/s with $/mono.wav (48000 Hz, 1 channel), not '161'"},
    {"OddWidth", "--video $/odd.y4m --mp4 $/x.mp4",
     "odd.y4m: 63x48 pictures; the engine takes even widths"},
    {"WidthOfPartMacroblocks", "--video $/part.y4m --mp4 $/x.mp4",
     "part.y4m: 18x50 pictures; the engine codes widths and heights that are multiples of 16 "
     "(it would code 32x64)"},
    {"ThousandPicturesASecond", "--video $/fast.y4m --mp4 $/x.mp4",
     "fast.y4m: 1000 pictures a second; the engine takes 0.01 to 50"},
    {"OnePictureInAThousandSeconds", "--video $/slow.y4m --mp4 $/x.mp4",
     "slow.y4m: 0.001 pictures a second; the engine takes 0.01 to 50"},
    {"SoundRateNotTaken", "--video $/yuv420p.y4m --audio $/high.wav --mp4 $/x.mp4",
     "high.wav: 96000 Hz; the engine takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
     "44100, 48000 Hz"},
    {"EmptyWav", "--video $/yuv420p.y4m --audio $/empty.wav --mp4 $/x.mp4",
     "empty.wav: no sound samples"},
    {"FileNameNotUtf8", "--video $/yuv420p.y4m --mp4 'bad\xff.mp4'",
     "--mp4 takes a UTF-8 file name of at most 511 bytes"},
    {"SessionNameNotUtf8", "--video $/yuv420p.y4m --rtp 127.0.0.1:7000 --name 'bad\xff'",
     "--name takes a UTF-8 text of at most 127 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabUsage, testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EdgeCase {
  const char* name;
  const char* arguments;  // $ stands for the clip folder
  const char* pictures;   // in the video track and the summary
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name << " (" << c.arguments << ")"; }

class Kr4mabEdges : public Kr4mabLimits, public testing::WithParamInterface<EdgeCase> {};

// The ends of each range the tool takes are taken by the engine: every picture is coded.
TEST_P(Kr4mabEdges, EngineCodesTheEndsOfEachRange) {
  const std::string file = Path(std::string(GetParam().name) + ".mp4");
  ToolRun run = Tool(InFolder(GetParam().arguments, folder_->Path().string()) + " --mp4 " + file);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("kr4mab: " + std::string(GetParam().pictures) + " frames, "),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames"),
            std::string(GetParam().pictures) + "\n");
  EXPECT_TRUE(Decodes(file, "-map 0:v"));
}

const EdgeCase kEdgeCases[] = {
    {"LowestRatesLongestKey",
     "--video $/yuv420p.y4m --vbitrate 1 --key 60 --abitrate 48 --audio $/stereo.wav", "5"},
    {"HighestRatesShortestKey",
     "--video $/yuv420p.y4m --vbitrate 10000 --key 0.5 --bframes 2 --abitrate 192 --audio "
     "$/stereo.wav",
     "5"},
    {"MonoLowest", "--video $/yuv420p.y4m --abitrate 32 --audio $/mono.wav", "5"},
    {"MonoHighest", "--video $/yuv420p.y4m --abitrate 160 --audio $/mono.wav", "5"},
    {"FiftyPicturesASecond", "--video $/fifty.y4m", "10"},
    {"FifteenPicturesASecond", "--video $/fifteen.y4m", "5"},
    {"LowestPictureRate", "--video $/slowest.y4m", "2"},
};

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabEdges, testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip cut inside a picture is coded to its last whole picture, and the run says where the
// pictures end and why, as it does for a short WAV. A damaged marker is no cut: refused.
TEST_F(Kr4mabLimits, ClipCutInsideAPictureEndsAtTheLastWholeOneWithAWord) {
  const std::string file = Path("cut.mp4");
  ToolRun run = Tool("--video " + Path("cut.y4m") + " --mp4 " + file);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("kr4mab: " + Path("cut.y4m") +
                            ": the pictures end at 0.12 s (picture 4 cut short: 94 of 4608 "
                            "bytes)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("kr4mab: 3 frames, 0.12 s"), std::string::npos) << run.output;
  EXPECT_EQ(Probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames"),
            "3\n");
  // Without a whole picture there is nothing to code; a damaged marker is refused.
  const std::pair<const char*, const char*> refused[] = {
      {"cut_first.y4m", "picture 1 cut short: 10 of 4608 bytes"},
      {"damaged.y4m", "damaged FRAME marker before picture 6"}};
  for (const auto& [clip, says] : refused) {
    run = Tool("--video " + Path(clip) + " --mp4 " + file);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("kr4mab: " + Path(clip) + ": " + says + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("the pictures end"), std::string::npos) << run.output;
  }
  // A whole clip says nothing of its end.
  run = Tool("--video " + Path("yuv420p.y4m") + " --mp4 " + file);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("the pictures end"), std::string::npos) << run.output;
}

struct BitRateCase {
  const char* name;
  const char* rate;  // pictures a second, as ffmpeg takes it
  int pictures;      // in 20 s
};

void PrintTo(const BitRateCase& c, std::ostream* os) { *os << c.name; }

class Kr4mabBitRates : public Kr4mab, public testing::WithParamInterface<BitRateCase> {};

// 20 s of a moving test picture under fresh noise in every picture, piped from ffmpeg: busy
// enough at 400 kbit/s to stay well above the quantiser floor at every rate. Whether the
// engine codes every pushed picture (50 to 20 a second) or one in two or three pushes (15 to
// 10), the video carries the rate that was set within the rate control's error (1 to 2 % here).
TEST_P(Kr4mabBitRates, VideoCarriesTheSetRateAtEveryPictureRate) {
  const BitRateCase& c = GetParam();
  const std::string file = Path(std::string("rate_") + c.name + ".mp4");
  int status = 0;
  const std::string output = ostest::RunCommand(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=176x144:rate=" + std::string(c.rate) +
          " -vf noise=alls=30:allf=t -t 20 -pix_fmt yuv420p -f yuv4mpegpipe - | " +
          kr4mabtest::kTool + " --video /dev/stdin --vbitrate 400 --mp4 " + file + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << output;
  std::istringstream packets(Probe(file, "-select_streams v -show_entries packet=size"));
  double bytes = 0;
  int pictures = 0;
  for (std::string size; std::getline(packets, size); ++pictures) bytes += std::atof(size.c_str());
  EXPECT_EQ(pictures, c.pictures);
  EXPECT_NEAR(bytes * 8 / 20 / 1000, 400, 20) << output;
  EXPECT_NE(output.find("video 400 kbit/s"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Kr4mab, Kr4mabBitRates,
    testing::Values(BitRateCase{"Fifty", "50", 1000}, BitRateCase{"Forty", "40", 800},
                    BitRateCase{"Thirty", "30", 600}, BitRateCase{"TwentyFour", "24", 480},
                    BitRateCase{"Twenty", "20", 400}, BitRateCase{"Fifteen", "15", 300},
                    BitRateCase{"TwelveAndAHalf", "25/2", 250}, BitRateCase{"Ten", "10", 200}),
    [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  const char* name;
  const char* rate;  // pictures a second, as ffmpeg takes it: a number or a fraction
  int pictures;      // in the clip
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

// The time of the clip's last picture.
double LastPictureTime(const RateCase& c) {
  const std::string rate = c.rate;
  const size_t slash = rate.find('/');
  const double perSecond =
      slash == std::string::npos
          ? std::atof(rate.c_str())
          : std::atof(rate.substr(0, slash).c_str()) / std::atof(rate.substr(slash + 1).c_str());
  return (c.pictures - 1) / perSecond;
}

class Kr4mabLowRates : public Kr4mab, public testing::WithParamInterface<RateCase> {};

// Below 16.7 pictures a second the engine keeps one pushed picture in round(25 / rate): every
// picture of a 6 s clip is still coded, the last at its own time, and the sound lasts as long.
TEST_P(Kr4mabLowRates, EveryPictureIsCodedAtItsOwnTime) {
  const RateCase& c = GetParam();
  const std::string clip = Path(std::string(c.name) + ".y4m"), wav = Path("six.wav");
  const std::string file = Path(std::string(c.name) + ".mp4");
  Make("-y -f lavfi -i testsrc=size=176x144:rate=" + std::string(c.rate) +
       " -t 6 -pix_fmt yuv420p " + clip +
       " -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 6 " + wav);
  ToolRun run = Tool("--video " + clip + " --audio " + wav + " --mp4 " + file);
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string pictures = std::to_string(c.pictures);
  EXPECT_NE(run.output.find("kr4mab: " + pictures + " frames, 6.00 s (engine 6.00 s)"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames"),
            pictures + "\n");
  EXPECT_NEAR(LastShownPictureTime(file), LastPictureTime(c), 0.002);
  EXPECT_NEAR(std::atof(Probe(file, "-select_streams v -show_entries stream=duration").c_str()),
              6.0, 0.002);
  EXPECT_NEAR(std::atof(Probe(file, "-select_streams a -show_entries stream=duration").c_str()),
              6.0, 0.03);
  EXPECT_TRUE(Decodes(file, "-map 0:v -map 0:a"));
}

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabLowRates,
                         testing::Values(RateCase{"Fifteen", "15", 90},
                                         RateCase{"TwelveAndAHalf", "25/2", 75},
                                         RateCase{"Ten", "10", 60}, RateCase{"One", "1", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// --help on standard output: the usage, each option with its values and default (naming the
// codecs this build cannot code), and an example of each mode.
TEST_F(Kr4mab, HelpPrintsTheUsageAndSucceeds) {
  int status = -1;
  const std::string out =
      ostest::RunCommand(kr4mabtest::kTool + " --video x.y4m --help 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.rfind("usage: kr4mab --video IN.y4m", 0), 0u) << out;
  for (const char* line :
       {"the audio coder (default aac; this build has no he-aac or celp coder: the engine refuses "
        "them); takes aac, aac-mpeg2, he-aac or celp\n",
        "--key SECONDS         a key VOP each SECONDS (default 1); takes 0.5 to 60 seconds\n",
        "  kr4mab --video clip.y4m --audio clip.wav --mp4 clip.mp4\n",
        "  kr4mab --video clip.y4m --audio clip.wav --rtp 127.0.0.1:5004 --sdp clip.sdp\n",
        "  kr4mab --capture --list-devices\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " is not in\n" << out;
}

// Codecs without a coder here: the engine's start says the feature is not available.
TEST_F(Kr4mab, AudioCodecWithoutCoderFailsWithTheEnginesMessage) {
  Make("-f lavfi -i sine=frequency=440:sample_rate=16000 -t 0.2 " + Path("short.wav"));
  for (const char* codec : {"he-aac", "celp"}) {
    ToolRun run = Tool("--video " + Path("yuv420p.y4m") + " --audio " + Path("short.wav") +
                       " --abitrate 24 --acodec " + codec + " --mp4 " + Path("none.mp4"));
    EXPECT_EQ(run.status, 1) << codec << run.output;
    EXPECT_NE(run.output.find("kr4mab: start failed: This feature is not available (25)"),
              std::string::npos)
        << codec << run.output;
  }
}

// A file that takes no byte fails the start, as the movie's head is refused, however soon the
// writing thread would have found it: kr4mab names the failure in one line, status 1.
TEST_F(Kr4mab, OutputFailureGivesItsMessageAndStatus1) {
  ExpectSessionFailure(
      "--mp4 /dev/full",
      "/dev/full: No space left on device (start failed: i/o error (MP4) (131076))");
}

TEST_F(Kr4mab, CifWithAacToMp4) {
  MakeLongClips();
  ToolRun run = Tool("--video " + Path("cif.y4m") + " --audio " + Path("tone.wav") + " --mp4 " +
                     Path("av.mp4"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("250 frames, 10.00 s"), std::string::npos) << run.output;
  const std::string file = Path("av.mp4");
  std::istringstream video(Probe(file,
                                 "-count_frames -select_streams v -show_entries "
                                 "stream=codec_name,nb_read_frames,duration"));
  std::string codec, duration, frames;
  std::getline(video, codec, ',');
  std::getline(video, duration, ',');
  std::getline(video, frames);
  EXPECT_EQ(codec, "mpeg4");
  // CIF at 25 pictures a second is 625-line video: its pixel aspect from the standard's table.
  EXPECT_EQ(Probe(file, "-select_streams v -show_entries stream=sample_aspect_ratio"), "59:54\n");
  EXPECT_NEAR(std::atof(frames.c_str()), 250, 3);
  EXPECT_NEAR(std::atof(duration.c_str()), 10.0, 0.2);
  EXPECT_EQ(Probe(file, "-select_streams a -show_entries stream=codec_name"), "aac\n");
  EXPECT_NEAR(std::atof(Probe(file, "-show_entries format=duration").c_str()), 10.0, 0.3);
  EXPECT_TRUE(Decodes(file, "-map 0:v -map 0:a"));
}

// The engine's debug log in a file that the configuration names, for the runs in its scope:
// libavcodec's own lines go there, never beside kr4mab's lines on its standard error.
class EngineLogFile {
 public:
  explicit EngineLogFile(const std::string& path) : path_(path) {
    std::ofstream(path + ".cfg") << "log.output=" << path << "\n";
    std::filesystem::remove(path);
    setenv("MPEG4_CONFIG", (path + ".cfg").c_str(), 1);
  }
  ~EngineLogFile() { unsetenv("MPEG4_CONFIG"); }
  std::string Text() const { return ostest::ReadText(path_); }

 private:
  std::string path_;
};

// Four seconds of full-height PAL at the default rate: libavcodec has nothing to say about
// the rate settings, and the video keeps to the rate to the last picture.
TEST_F(Kr4mab, DefaultStartIsQuietAndKeepsItsRate) {
  Make("-f lavfi -i testsrc2=size=720x576:rate=25 -t 4 -pix_fmt yuv420p " + Path("pal.y4m"));
  const EngineLogFile log(Path("pal.log"));
  ToolRun run = Tool("--video " + Path("pal.y4m") + " --mp4 " + Path("pal.mp4"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("[mpeg4 @"), std::string::npos) << run.output;
  EXPECT_EQ(log.Text().find("[mpeg4 @"), std::string::npos) << log.Text();
  std::istringstream packets(
      Probe(Path("pal.mp4"), "-select_streams v -show_entries packet=pts_time,size"));
  double bytes = 0, last = 0;
  int pictures = 0;
  for (std::string time, size; std::getline(packets, time, ',') && std::getline(packets, size);
       ++pictures) {
    last = std::max(last, std::atof(time.c_str()));
    bytes += std::atof(size.c_str());
  }
  EXPECT_EQ(pictures, 100);
  EXPECT_NEAR(last, 3.96, 0.001);
  EXPECT_NEAR(bytes * 8 / 4.0, 768000, 76800);
}

TEST_F(Kr4mab, LibavcodecLinesGoToTheEnginesLogNotToStandardError) {
  MakeLongClips();
  const EngineLogFile log(Path("aac.log"));
  ToolRun run = Tool("--video " + Path("cif.y4m") + " --audio " + Path("tone.wav") +
                     " --seconds 1 --mp4 " + Path("aac.mp4"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("[aac @"), std::string::npos) << run.output;
  const std::string text = log.Text();
  EXPECT_NE(text.find("[info:libav] [aac @"), std::string::npos) << text;
}

TEST_F(Kr4mab, HintAddsHintTracks) {
  MakeLongClips();
  ToolRun run = Tool("--video " + Path("cif.y4m") + " --audio " + Path("tone.wav") +
                     " --seconds 2 --hint --mp4 " + Path("hint.mp4"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Probe(Path("hint.mp4"), "-show_entries stream=codec_tag_string"),
            "mp4s\nmp4s\nmp4v\nrtp \nmp4a\nrtp \n");
  EXPECT_TRUE(Decodes(Path("hint.mp4"), "-map 0:v -map 0:a"));
}

// A 4 s run with B-frames and a tone whose end falls inside a coder frame: the hinted
// file keeps every media unit the plain one does, and the sound reaches the tone's end.
class Kr4mabEnd : public Kr4mab {
 protected:
  static void SetUpTestSuite() {
    Kr4mab::SetUpTestSuite();
    Make("-f lavfi -i testsrc=size=176x144:rate=25 -t 4 -pix_fmt yuv420p " + Path("qcif.y4m") +
         " -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 4 " + Path("tone4.wav") +
         " -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 2 " + Path("tone2.wav"));
  }
  // Codec tag and sample count of each media track.
  static std::string MediaSamples(const std::string& file) {
    std::istringstream lines(Probe(file, "-show_entries stream=codec_tag_string,nb_frames"));
    std::string media;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("mp4v", 0) == 0 || line.rfind("mp4a", 0) == 0) media += line + "\n";
    return media;
  }
  static std::string Run(const std::string& name, const std::string& extra, int bframes = 2) {
    ToolRun run =
        Tool("--video " + Path("qcif.y4m") + " --audio " + Path("tone4.wav") + " --bframes " +
             std::to_string(bframes) + " " + extra + " --mp4 " + Path(name));
    EXPECT_EQ(run.status, 0) << run.output;
    return Path(name);
  }
};

// Each hint track is presented as its media track is: the audio one leaves out the coder's
// priming, as the audio track's edit does, and ends with the sound.
TEST_F(Kr4mabEnd, HintedFileHoldsEveryUnitOfThePlainOne) {
  const std::string plain = MediaSamples(Run("end.mp4", ""));
  EXPECT_EQ(plain, "mp4v,100\nmp4a,189\n");
  const std::string hinted = Run("end_hint.mp4", "--hint");
  EXPECT_EQ(MediaSamples(hinted), plain);
  mp4test::MovieBoxes movie;
  ASSERT_TRUE(mp4test::ReadMovieBoxes(mp4test::ReadBytes(hinted), &movie));
  int hints = 0;
  for (const mp4test::TrackBoxes& hint : movie.tracks) {
    if (hint.handler != "hint") continue;
    ++hints;
    ASSERT_EQ(hint.references.count("hint"), 1u);
    const mp4test::TrackBoxes* media = movie.Find(hint.references.at("hint").at(0));
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(hint.duration, media->duration) << media->handler;
    EXPECT_EQ(hint.editDuration, media->editDuration) << media->handler;
  }
  EXPECT_EQ(hints, 2);
}

// The objectTypeIndication in the sound track's decoder configuration (its esds), or -1.
int SoundObjectType(const std::string& file) {
  const std::vector<uint8_t> bytes = mp4test::ReadBytes(file);
  const std::string text(bytes.begin(), bytes.end());
  const size_t esds = text.find("esds", text.find("mp4a"));
  if (esds == std::string::npos) return -1;
  size_t at = esds + 8;  // after the type and the version and flags
  auto skipLength = [&] {
    while (at < bytes.size() && (bytes[at++] & 0x80)) {
    }
  };
  if (at >= bytes.size() || bytes[at++] != 0x03) return -1;  // ES_Descriptor
  skipLength();
  at += 3;  // ES_ID and flags without dependency, URL or OCR
  if (at >= bytes.size() || bytes[at++] != 0x04) return -1;  // DecoderConfigDescriptor
  skipLength();
  return at < bytes.size() ? bytes[at] : -1;
}

// MPEG-2 AAC-LC is labelled as such (ISO/IEC 14496-1: 0x67), MPEG-4 AAC as 0x40; both play.
TEST_F(Kr4mabEnd, Mpeg2AacCarriesItsOwnObjectType) {
  for (const auto& [codec, objectType] : {std::pair{"aac", 0x40}, std::pair{"aac-mpeg2", 0x67}}) {
    const std::string file = Run(std::string(codec) + ".mp4", std::string("--acodec ") + codec);
    EXPECT_EQ(SoundObjectType(file), objectType) << codec;
    EXPECT_EQ(Probe(file, "-select_streams a -show_entries stream=codec_name"), "aac\n") << codec;
    EXPECT_TRUE(Decodes(file, "-map 0:a")) << codec;
  }
}

// The edit starts at the first picture shown, one or two pictures after the first decoded:
// ffmpeg, keeping the edit list, shows all 100 from 0 s.
TEST_F(Kr4mabEnd, EveryPictureIsShownWithBFrames) {
  for (int bframes : {0, 1, 2}) {
    const std::string file =
        Run(std::string("b").append(std::to_string(bframes)).append(".mp4"), "", bframes);
    EXPECT_EQ(Probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames"),
              "100\n")
        << bframes;
    const std::string first = Probe(file,
                                    "-select_streams v -show_entries frame=pts_time "
                                    "-read_intervals %+#1");
    EXPECT_NEAR(std::atof(first.c_str()), 0.0, 0.001) << bframes;
  }
}

// Pictures pushed in whole milliseconds at rates whose interval is not a whole number of them
// step unevenly: with B-VOPs every picture is still recorded and shown, the last at its time.
class Kr4mabBFrameRates : public Kr4mab, public testing::WithParamInterface<RateCase> {};

TEST_P(Kr4mabBFrameRates, EveryPictureIsRecorded) {
  const RateCase& c = GetParam();
  const std::string clip = Path(std::string(c.name) + "_b.y4m");
  Make("-y -f lavfi -i testsrc=size=176x144:rate=" + std::string(c.rate) +
       " -t 4 -pix_fmt yuv420p " + clip);
  for (int bframes : {1, 2}) {
    const std::string file = Path(std::string(c.name) + "_b" + std::to_string(bframes) + ".mp4");
    ToolRun run =
        Tool("--video " + clip + " --bframes " + std::to_string(bframes) + " --mp4 " + file);
    ASSERT_EQ(run.status, 0) << bframes << " " << run.output;
    EXPECT_EQ(Probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames"),
              std::to_string(c.pictures) + "\n")
        << bframes;
    EXPECT_NEAR(LastShownPictureTime(file), LastPictureTime(c), 0.002) << bframes;
    EXPECT_TRUE(Decodes(file, "-map 0:v")) << bframes;
  }
}

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabBFrameRates,
                         testing::Values(RateCase{"TwentyFour", "24", 96},
                                         RateCase{"Ntsc", "30000/1001", 120},
                                         RateCase{"Thirty", "30", 120},
                                         RateCase{"FifteenPushedTwice", "15", 60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Kr4mabEnd, SoundRunsToTheEndOfTheWav) {
  const std::string file = Run("sound.mp4", "");
  const double seconds =
      std::atof(Probe(file, "-select_streams a -show_entries stream=duration").c_str());
  EXPECT_GE(seconds, 4.0);
  EXPECT_LT(seconds, 4.0 + 1024.0 / 48000.0);
  EXPECT_TRUE(Decodes(file, "-map 0:a"));
}

// A 2 s WAV beside 4 s of pictures is taken with a word on where the sound ends: every track
// states the span of its own samples in its header, media header and edit, the movie the
// longest, and the engine's duration is the pictures' end.
TEST_F(Kr4mabEnd, EachTrackLastsAsLongAsItsOwnSamples) {
  ToolRun run = Tool("--video " + Path("qcif.y4m") + " --audio " + Path("tone2.wav") + " --mp4 " +
                     Path("short.mp4"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("kr4mab: " + Path("tone2.wav") +
                            ": the sound ends at 2.00 s, the pictures at 4.00 s\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("100 frames, 4.00 s (engine 4.00 s)"), std::string::npos) << run.output;
  const std::string file = Path("short.mp4");
  const double frame = 1024.0 / 48000;
  EXPECT_NEAR(std::atof(Probe(file, "-select_streams v -show_entries stream=duration").c_str()),
              4.0, 0.001);
  const double audio =
      std::atof(Probe(file, "-select_streams a -show_entries stream=duration").c_str());
  EXPECT_GE(audio, 2.0 - frame);
  EXPECT_LT(audio, 2.0 + 2 * frame);
  mp4test::MovieBoxes movie;
  ASSERT_TRUE(mp4test::ReadMovieBoxes(mp4test::ReadBytes(file), &movie));
  ASSERT_GT(movie.timeScale, 0u);
  EXPECT_NEAR(double(movie.duration) / movie.timeScale, 4.0, 0.001);
  for (const mp4test::TrackBoxes& t : movie.tracks) {
    if (t.handler != "soun") continue;
    EXPECT_NEAR(double(t.duration) / movie.timeScale, audio, 0.001);
    EXPECT_EQ(t.editDuration, t.duration);
    EXPECT_GE(double(t.mediaDuration) / t.mediaTimeScale, 2.0);
    EXPECT_LT(double(t.mediaDuration) / t.mediaTimeScale, 2.0 + 3 * frame);
  }
}

// Clicks of the WAV sound where they were, as ffmpeg plays the file with its edit list: the
// coder's priming is skipped, and the click in the last 30 ms is there.
TEST_F(Kr4mabEnd, ClicksSoundAtTheirPlaces) {
  const std::vector<double> places = MakeClicks("clicks4.wav", 4);
  ToolRun run = Tool("--video " + Path("qcif.y4m") + " --audio " + Path("clicks4.wav") + " --mp4 " +
                     Path("clicks.mp4"));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::vector<double> offsets = ClickOffsets(Path("clicks.mp4"), places, 3.96);
  for (size_t i = 0; i < places.size(); ++i)
    EXPECT_NEAR(offsets[i], 0.0, 0.005) << "the click at " << places[i] << " s";
}

// 30 s of a chord with square-wave beats switched on every other second, at 192 kbit/s:
// libavcodec spends above 1000 bytes on some of the beats' edges. The MP4 holds every unit
// that ffmpeg's own coding of the WAV makes, the last at its time: none is lost, and none
// moves the sound after it.
class Kr4mabLoudUnits : public Kr4mab, public testing::WithParamInterface<int> {};

TEST_P(Kr4mabLoudUnits, EveryUnitOfTheMusicIsKept) {
  const std::string rate = std::to_string(GetParam());
  const std::string wav = Path("beats" + rate + ".wav"), reference = Path("beats" + rate + ".m4a");
  const std::string chord = "0.2*sin(2*PI*196*t)+0.15*sin(2*PI*247*t)+0.1*sin(2*PI*294*t)";
  const std::string beats = "0.7*gt(mod(t,2),1)*sgn(sin(2*PI*";
  Make("-y -f lavfi -i \"aevalsrc='" + chord + "+" + beats + "3*t))|" + chord + "+" + beats +
       "5*t))':s=" + rate + ":d=30\" " + wav + " -f lavfi -i testsrc=size=64x48:rate=25 -t 30 " +
       "-pix_fmt yuv420p -y " + Path("beats.y4m"));
  Make("-y -i " + wav + " -c:a aac -b:a 192k " + reference);
  const std::string file = Path("beats" + rate + ".mp4");
  ToolRun run =
      Tool("--video " + Path("beats.y4m") + " --audio " + wav + " --abitrate 192 --mp4 " + file);
  ASSERT_EQ(run.status, 0) << run.output;
  auto units = [](const std::string& probed, size_t* count, double* largest, double* last) {
    std::istringstream lines(probed);
    *count = 0;
    *largest = *last = 0;
    for (std::string time, size; std::getline(lines, time, ',') && std::getline(lines, size);) {
      ++*count;
      *largest = std::max(*largest, std::atof(size.c_str()));
      *last = std::atof(time.c_str());
    }
  };
  const std::string entries = "-select_streams a -show_entries packet=pts_time,size";
  size_t made = 0, kept = 0;
  double largestMade = 0, lastMade = 0, largest = 0, last = 0;
  units(Probe(reference, entries), &made, &largestMade, &lastMade);
  units(Probe(file, entries), &kept, &largest, &last);
  ASSERT_GT(largestMade, 1000) << "the beats no longer make large units";
  EXPECT_EQ(kept, made);
  EXPECT_GT(largest, 1000);
  EXPECT_NEAR(last, lastMade, 0.001);
  EXPECT_TRUE(Decodes(file, "-map 0:a"));
}

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabLoudUnits, testing::Values(48000, 44100));

// The object-descriptor track (the first) holds an update at each second of the media, and
// spans the session as the video does, however fast the pictures were pushed.
TEST_F(Kr4mab, SceneSessionUpdatesItsObjectDescriptorsEverySecond) {
  MakeLongClips();
  ToolRun run =
      Tool("--video " + Path("cif.y4m") + " --scene --seconds 6 --mp4 " + Path("scene.mp4"));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(PacketTimes(Path("scene.mp4"), 0), (std::vector<double>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Probe(Path("scene.mp4"), "-select_streams 0 -show_entries stream=duration"),
            "6.000000\n");
  EXPECT_TRUE(Decodes(Path("scene.mp4"), "-map 0:v"));
}

// A hinted scene session whose media ends between two seconds: the scene's repetitions and
// the object-descriptor updates stand at each second of the media, and every track, hint
// tracks too, ends with the media, as does the file.
TEST_F(Kr4mab, HintedSceneSessionEndsEveryTrackWithTheMedia) {
  MakeLongClips();
  const std::string file = Path("scene_hint.mp4");
  ToolRun run = Tool("--video " + Path("cif.y4m") + " --scene --hint --seconds 5.52 --mp4 " + file);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Probe(file, "-show_entries stream=codec_tag_string"),
            "mp4s\nrtp \nmp4s\nrtp \nmp4v\nrtp \n");
  const std::vector<double> seconds{0, 1, 2, 3, 4, 5};
  EXPECT_EQ(PacketTimes(file, 0), seconds);  // object descriptors
  EXPECT_EQ(PacketTimes(file, 3), seconds);  // the scene's hint track
  EXPECT_EQ(Probe(file, "-show_entries stream=duration"),
            "5.520000\n5.520000\n5.520000\n5.520000\n5.520000\n5.520000\n");
  EXPECT_EQ(Probe(file, "-show_entries format=duration"), "5.520000\n");
  EXPECT_TRUE(Decodes(file, "-map 0:v"));
}

// kr4mab started with its output in files of the clip folder, for a signal.
pid_t StartTool(const std::vector<std::string>& arguments, const std::string& out,
                const std::string& err) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv{const_cast<char*>(kr4mabtest::kTool.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, kr4mabtest::kTool.c_str(), &files, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

std::string FileText(const std::string& path) { return ostest::ReadText(path); }

class Kr4mabInterrupt : public Kr4mab, public testing::WithParamInterface<int> {};

// Pictures come through a pipe that stalls after 60 of them, as from a slow producer: the
// signal stops the run, and the file holds, playable, what was taken before it.
TEST_P(Kr4mabInterrupt, SignalFinishesTheFileWithThePicturesTakenSoFar) {
  MakeLongClips();
  const int signal = GetParam();
  const std::string pipe = Path("slow.y4m"), file = Path("stopped.mp4");
  const std::string out = Path("stop.out"), err = Path("stop.err");
  std::filesystem::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const pid_t pid =
      StartTool({"--video", pipe, "--audio", Path("tone.wav"), "--mp4", file}, out, err);
  ASSERT_GT(pid, 0);
  // Header and 60 pictures of the CIF clip.
  std::ifstream clip(Path("cif.y4m"), std::ios::binary);
  std::string header;
  std::getline(clip, header);
  std::string pictures(60 * (6 + 352 * 288 * 3 / 2), '\0');
  clip.read(pictures.data(), std::streamsize(pictures.size()));
  ASSERT_TRUE(clip);
  const int writer = open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string data = header + "\n" + pictures;
  for (size_t at = 0; at < data.size();) {
    const ssize_t wrote = write(writer, data.data() + at, data.size() - at);
    ASSERT_GT(wrote, 0);
    at += size_t(wrote);
  }
  int status = 0;
  // Once the pipe is empty the run has read every picture (the pipe holds less than half of
  // one) and waits on the next.
  for (int queued = 1; queued > 0;) {
    ASSERT_EQ(ioctl(writer, FIONREAD, &queued), 0);
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << FileText(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(kill(pid, signal), 0);
  close(writer);  // a read begun just before the signal would wait for ever
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(err);
  const std::string said = FileText(out), noted = FileText(err);
  const std::string stopped = signal == SIGTERM ? "SIGTERM" : "SIGINT";
  EXPECT_NE(noted.find("kr4mab: stopped by " + stopped + "\n"), std::string::npos) << noted;
  ASSERT_EQ(said.rfind("kr4mab: ", 0), 0u) << said;
  const int frames = std::atoi(said.c_str() + 8);
  EXPECT_GE(frames, 51) << said;
  EXPECT_LE(frames, 60) << said;
  EXPECT_EQ(std::atoi(Probe(file,
                            "-count_frames -select_streams v -show_entries "
                            "stream=nb_read_frames")
                          .c_str()),
            frames)
      << said << noted;
  const double seconds =
      std::atof(Probe(file, "-select_streams v -show_entries stream=duration").c_str());
  EXPECT_NEAR(seconds, frames / 25.0, 0.001);
  EXPECT_NEAR(std::atof(Probe(file, "-select_streams a -show_entries stream=duration").c_str()),
              seconds, 0.1);
  EXPECT_TRUE(Decodes(file, "-map 0:v -map 0:a"));
}

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabInterrupt, testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// The summary is out before the engine is torn down, and a signal during the teardown (as
// from a service manager that saw it) neither cuts it off nor fails the finished run.
TEST_F(Kr4mab, SignalDuringTeardownKeepsTheSummaryAndStatus0) {
  const std::string out = Path("teardown.out"), err = Path("teardown.err");
  const pid_t pid =
      StartTool({"--video", Path("yuv420p.y4m"), "--mp4", Path("teardown.mp4")}, out, err);
  ASSERT_GT(pid, 0);
  int status = 0;
  while (FileText(out).find(" frames, ") == std::string::npos) {
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended before its summary was out\n"
                                                 << FileText(out) << FileText(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(err);
  EXPECT_EQ(FileText(out).rfind("kr4mab: 5 frames, ", 0), 0u) << FileText(out);
}

struct FullCase {
  const char* name;
  const char* output;  // the output options; $ stands for the clip folder
  const char* file;    // the file the message names
  const char* shell;   // run before kr4mab
  const char* reason;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class Kr4mabFull : public Kr4mab, public testing::WithParamInterface<FullCase> {};

// A disk that fills in the middle of the run, or a file that cannot be made: the file and the
// system's reason in one line.
TEST_P(Kr4mabFull, FullDiskNamesTheFileAndTheReason) {
  MakeLongClips();
  const std::string folder = folder_->Path().string();
  int status = 0;
  const std::string output = ostest::RunCommand(
      "bash -c \"" + std::string(GetParam().shell) + "exec " + kr4mabtest::kTool + " --video " +
          Path("cif.y4m") + " --audio " + Path("tone.wav") + " --seconds 4 " +
          InFolder(GetParam().output, folder) + "\" 2>&1",
      &status);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(
      output.find("kr4mab: " + InFolder(GetParam().file, folder) + ": " + GetParam().reason + " ("),
      std::string::npos)
      << output;
}

const FullCase kFullCases[] = {
    {"DevFull", "--mp4 /dev/full", "/dev/full", "", "No space left on device"},
    // 100 KiB: the pictures of the first two seconds are more.
    {"FileSizeLimit", "--mp4 $/limited.mp4", "$/limited.mp4", "trap '' XFSZ; ulimit -f 100; ",
     "File too large"},
    // The engine streams on without the SDP file it could not write.
    {"SdpFileWithoutFolder", "--rtp 127.0.0.1:7100 --sdp $/none/out.sdp", "$/none/out.sdp", "",
     "No such file or directory"},
    {"SdpFileSizeLimit", "--rtp 127.0.0.1:7100 --sdp $/limited.sdp", "$/limited.sdp",
     "trap '' XFSZ; ulimit -f 0; ", "File too large"},
    {"SdpFileIsAFolder", "--rtp 127.0.0.1:7100 --sdp $", "$", "", "Is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabFull, testing::ValuesIn(kFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

enum class SdpOutput {
  kSocket,        // a socket's name, which no open takes
  kNobodyReads,   // a FIFO nobody opens
  kReaderLeaves,  // a FIFO whose reader opens it and leaves without reading
  kReaderTakes,   // a FIFO read to its end
};

// The reader of the FIFO, by its kind; what it read.
void ReadSdp(const std::string& fifo, SdpOutput kind, std::string* taken) {
  const int in = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  if (kind == SdpOutput::kReaderLeaves) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  char buffer[4096];
  for (ssize_t got; kind == SdpOutput::kReaderTakes && (got = read(in, buffer, sizeof buffer)) > 0;)
    taken->append(buffer, size_t(got));
  close(in);
}

// An SDP file that nothing keeps: the engine streams on without it, and kr4mab ends naming the
// file and the reason in one line, status 1, within the wait for a FIFO's reader. A FIFO read to
// its end takes the whole description.
TEST_F(Kr4mab, AnSdpFileNothingKeepsIsSaid) {
  struct Case {
    const char* name;
    SdpOutput kind;
    const char* reason;  // empty: written
  };
  for (const Case& c : {Case{"socket.sdp", SdpOutput::kSocket, "No such device or address"},
                        Case{"unread.sdp", SdpOutput::kNobodyReads, "nothing reads it"},
                        Case{"left.sdp", SdpOutput::kReaderLeaves, "nothing reads it"},
                        Case{"read.sdp", SdpOutput::kReaderTakes, ""}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    if (c.kind == SdpOutput::kSocket) {
      const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, path.c_str());
      ASSERT_EQ(bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      close(socket);
    } else {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    }
    std::string taken;
    std::thread reader;
    if (c.kind == SdpOutput::kReaderLeaves || c.kind == SdpOutput::kReaderTakes)
      reader = std::thread(ReadSdp, path, c.kind, &taken);
    const auto begun = std::chrono::steady_clock::now();
    const ToolRun run = Tool("--video " + Path("yuv420p.y4m") + " --rtp 127.0.0.1:7110 --sdp " +
                             path + " --seconds 0.2");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    if (reader.joinable()) {
      // A run that never opened the FIFO leaves its reader waiting for a writer.
      if (const int release = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); release >= 0)
        close(release);
      reader.join();
    }
    // A FIFO's reader is waited for 5 s; the rest of the bound is for a loaded machine.
    EXPECT_LT(took, 30) << run.output;
    if (*c.reason == '\0') {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(taken.rfind("v=0\r\n", 0), 0u) << taken;
      EXPECT_NE(taken.find("m=video 7110 RTP/AVP "), std::string::npos) << taken;
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output,
              "kr4mab: " + path + ": " + c.reason + " (the SDP file was not written)\n");
  }
}

}  // namespace
