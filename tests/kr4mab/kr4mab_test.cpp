// kr4mab end to end: its usage answers and MP4 files judged by ffprobe and ffmpeg (with hint
// tracks and with a scene description).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kr4mab/kr4mab_fixture.h"

namespace {

using kr4mabtest::Kr4mab;
using kr4mabtest::ToolRun;

struct UsageCase {
  const char* name;
  const char* arguments;  // $ stands for the clip folder
  const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name << " (" << c.arguments << ")"; }

class Kr4mabUsage : public Kr4mab, public testing::WithParamInterface<UsageCase> {};

TEST_P(Kr4mabUsage, RefusesWithOneLineAndStatus2) {
  std::string arguments = GetParam().arguments;
  for (size_t at; (at = arguments.find('$')) != std::string::npos;)
    arguments.replace(at, 1, folder_->Path().string());
  ToolRun run = Tool(arguments);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

const UsageCase kUsageCases[] = {
    {"NoArguments", "", "usage: kr4mab (--video IN.y4m [--audio IN.wav] | --capture"},
    {"NoVideo", "--mp4 $/x.mp4", "--video or --capture is required"},
    {"UnknownOption", "--video $/yuv420p.y4m --fast", "unknown option --fast"},
    {"MissingValue", "--video $/yuv420p.y4m --mp4", "--mp4 needs a value"},
    {"HintWithoutFile", "--video $/yuv420p.y4m --hint", "--hint needs --mp4"},
    {"SdpWithoutRtp", "--video $/yuv420p.y4m --sdp $/x.sdp", "--sdp needs --rtp"},
    {"OddPort", "--video $/yuv420p.y4m --rtp 127.0.0.1:7001", "--rtp takes ADDR:PORT"},
    {"ThreeBFrames", "--video $/yuv420p.y4m --bframes 3", "--bframes takes 0, 1 or 2"},
    {"UnknownCodec", "--video $/yuv420p.y4m --acodec mp3", "--acodec takes aac, aac-mpeg2"},
    {"MissingClip", "--video $/none.y4m", "none.y4m"},
    {"Not420", "--video $/yuv422p.y4m", "only 4:2:0 pictures"},
    {"NotWav", "--video $/yuv420p.y4m --audio $/yuv420p.y4m", "yuv420p.y4m"},
};

INSTANTIATE_TEST_SUITE_P(Kr4mab, Kr4mabUsage, testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The engine refuses an odd width at its start: its message and status 1.
TEST_F(Kr4mab, EngineFailureGivesItsMessageAndStatus1) {
  Make("-f lavfi -i testsrc=size=63x48:rate=25 -t 0.2 -pix_fmt yuv420p " + Path("odd.y4m"));
  ToolRun run = Tool("--video " + Path("odd.y4m") + " --mp4 " + Path("odd.mp4"));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("kr4mab: start failed:"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("(20)"), std::string::npos) << run.output;
}

// A file that cannot be written ends the session as its first chunk is refused: kr4mab
// names the failure in one line and ends with status 1.
TEST_F(Kr4mab, OutputFailureGivesItsMessageAndStatus1) {
  ExpectSessionFailure("--mp4 /dev/full", "i/o error (MP4) (131076)");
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
  EXPECT_NEAR(std::atof(frames.c_str()), 250, 3);
  EXPECT_NEAR(std::atof(duration.c_str()), 10.0, 0.2);
  EXPECT_EQ(Probe(file, "-select_streams a -show_entries stream=codec_name"), "aac\n");
  EXPECT_NEAR(std::atof(Probe(file, "-show_entries format=duration").c_str()), 10.0, 0.3);
  EXPECT_TRUE(Decodes(file, "-map 0:v -map 0:a"));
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
         " -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 4 " + Path("tone4.wav"));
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

TEST_F(Kr4mabEnd, HintedFileHoldsEveryUnitOfThePlainOne) {
  const std::string plain = MediaSamples(Run("end.mp4", ""));
  EXPECT_EQ(plain, "mp4v,100\nmp4a,189\n");
  EXPECT_EQ(MediaSamples(Run("end_hint.mp4", "--hint")), plain);
}

// The edit starts at the first picture shown, one or two pictures after the first decoded:
// ffmpeg, keeping the edit list, shows all 100 from 0 s.
TEST_F(Kr4mabEnd, EveryPictureIsShownWithBFrames) {
  for (int bframes : {0, 1, 2}) {
    const std::string file = Run("b" + std::to_string(bframes) + ".mp4", "", bframes);
    EXPECT_EQ(Probe(file, "-count_frames -select_streams v -show_entries stream=nb_read_frames"),
              "100\n")
        << bframes;
    const std::string first = Probe(file,
                                    "-select_streams v -show_entries frame=pts_time "
                                    "-read_intervals %+#1");
    EXPECT_NEAR(std::atof(first.c_str()), 0.0, 0.001) << bframes;
  }
}

TEST_F(Kr4mabEnd, SoundRunsToTheEndOfTheWav) {
  const std::string file = Run("sound.mp4", "");
  const double seconds =
      std::atof(Probe(file, "-select_streams a -show_entries stream=duration").c_str());
  EXPECT_GE(seconds, 4.0);
  EXPECT_LT(seconds, 4.0 + 1024.0 / 48000.0);
  EXPECT_TRUE(Decodes(file, "-map 0:a"));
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

// The object-descriptor track (the first) holds an update about every second of the run.
TEST_F(Kr4mab, SceneSessionUpdatesItsObjectDescriptorsEverySecond) {
  MakeLongClips();
  ToolRun run =
      Tool("--video " + Path("cif.y4m") + " --scene --seconds 6 --mp4 " + Path("scene.mp4"));
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<double> updates = PacketTimes(Path("scene.mp4"), 0);
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(updates[0], 0.0);
  for (size_t i = 1; i + 1 < updates.size(); ++i)
    EXPECT_NEAR(updates[i] - updates[i - 1], 1.0, 0.25) << i;
  EXPECT_TRUE(Decodes(Path("scene.mp4"), "-map 0:v"));
}

}  // namespace
