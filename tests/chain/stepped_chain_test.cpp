// The example graphs built in this process on a board stepped frame by frame:
// 10 s of capture make 250 pictures and 10 s of sound that the outside tools
// accept, in sync, and carry the board's burnt-in frame counter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "com/ptr.h"
#include "tests/chain/chain_judges.h"
#include "tests/chain/stepped_chain.h"

namespace {

using audio_test::CommandResult;
using chain_test::StreamValue;

constexpr int kFrames = 250;  // 10 s of PAL
constexpr double kFrameSeconds = 0.04;

std::string Example(const std::string& name) {
  return std::string(KR4_SOURCE_DIR) + "/host/examples/" + name;
}

double Number(const std::string& text) { return text.empty() ? -1 : std::stod(text); }

struct DiscCase {
  const char* name;
  const char* graph;
  int width, height;
  const char* sampleRate;
  const char* vcdType;  // vcdimager's type; null for a DVD title through dvdauthor
};

void PrintTo(const DiscCase& c, std::ostream* out) { *out << c.name; }

class SteppedDisc : public ::testing::TestWithParam<DiscCase> {
 protected:
  audio_test::TempDir dir_;
};

TEST_P(SteppedDisc, TenSecondsMakeAStreamTheAuthoringToolAcceptsWithEveryPictureAndTheSoundInSync) {
  const DiscCase& c = GetParam();
  const std::string file = dir_.Path("out.mpg");
  std::string error;
  {
    chain_test::SteppedChain chain(dir_.Path(""), file);
    ASSERT_TRUE(chain.Build(Example(c.graph), &error)) << error;
    ASSERT_TRUE(chain.Run(kFrames, &error)) << error;
    ASSERT_EQ(chain.FramesDelivered(), kFrames);
  }
  EXPECT_EQ(chain_test::DecodeErrors(file), "");
  EXPECT_EQ(StreamValue(file, "v", "width"), std::to_string(c.width));
  EXPECT_EQ(StreamValue(file, "v", "height"), std::to_string(c.height));
  EXPECT_EQ(StreamValue(file, "v", "nb_read_frames"), std::to_string(kFrames));
  EXPECT_EQ(StreamValue(file, "a", "sample_rate"), c.sampleRate);
  // 10 s of sound in Layer II frames of 1152 samples: the last packets' cut
  // leaves the end within two video frames.
  const double audioSeconds =
      Number(StreamValue(file, "a", "nb_read_frames")) * 1152 / std::stod(c.sampleRate);
  EXPECT_NEAR(audioSeconds, kFrames * kFrameSeconds, 2 * kFrameSeconds);
  EXPECT_NEAR(Number(StreamValue(file, "v", "start_time")),
              Number(StreamValue(file, "a", "start_time")), kFrameSeconds);
  const CommandResult authored = c.vcdType ? chain_test::Vcdimager(file, c.vcdType, dir_.Path(""))
                                           : chain_test::Dvdauthor(file, dir_.Path(""));
  EXPECT_EQ(authored.exitCode, 0) << authored.output;
  if (!c.vcdType) {
    EXPECT_EQ(authored.output.find("WARN"), std::string::npos) << authored.output;
  }
  EXPECT_EQ(authored.output.find("ERR"), std::string::npos) << authored.output;
}

INSTANTIATE_TEST_SUITE_P(Examples, SteppedDisc,
                         ::testing::Values(DiscCase{"dvd", "dvd.xml", 720, 576, "48000", nullptr},
                                           DiscCase{"svcd", "svcd.xml", 480, 576, "44100", "svcd"},
                                           DiscCase{"vcd", "vcd.xml", 352, 288, "44100", "vcd2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The board's frame counter read back from decoded pictures: nothing lost or
// repeated between the first, the hundred-and-first and the last.
TEST(SteppedDvd, DecodedPicturesCarryTheFrameCountersOfTheCapturedFrames) {
  audio_test::TempDir dir;
  const std::string file = dir.Path("dvd.vob");
  long first = -1;
  std::string error;
  {
    chain_test::SteppedChain chain(dir.Path(""), file);
    ASSERT_TRUE(chain.Build(Example("dvd.xml"), &error)) << error;
    ASSERT_TRUE(chain.Run(kFrames, &error)) << error;
    first = chain.FirstFrameCode();
  }
  ASSERT_GE(first, 0);
  const std::vector<uint32_t> codes =
      chain_test::PictureCodes(file, {0, 100, 249}, 720, 576, dir.Path(""));
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0], uint32_t(first));
  EXPECT_EQ(codes[1], uint32_t(first + 100));
  EXPECT_EQ(codes[2], uint32_t(first + 249));
}

// PCM behind a WAV header: ffprobe reads the rate, the channels and 10 s.
TEST(SteppedWav, TenSecondsOfSoundMakeAWavFileOfTheCapturedFormatAndLength) {
  audio_test::TempDir dir;
  const std::string file = dir.Path("capture.wav");
  std::string error;
  {
    chain_test::SteppedChain chain(dir.Path(""), file);
    ASSERT_TRUE(chain.Build(Example("wav.xml"), &error)) << error;
    ASSERT_TRUE(chain.Run(kFrames, &error)) << error;
  }
  EXPECT_EQ(StreamValue(file, "a", "codec_name"), "pcm_s16le");
  EXPECT_EQ(StreamValue(file, "a", "sample_rate"), "48000");
  EXPECT_EQ(StreamValue(file, "a", "channels"), "2");
  // Sound goes out in packets cut at the frame boundaries, each held until the pictures have
  // caught up with it; the stop delivers what is still held. A frame whose interrupt found the
  // driver's sound descriptor held (a capture thread under load) has its sound handed over when
  // the descriptor comes back, so the last frames' sound is there with the clock stepped too.
  const double seconds = Number(StreamValue(file, "a", "duration"));
  EXPECT_NEAR(seconds, kFrames * kFrameSeconds, 1.0 / 48000);
}

// The decoded pictures' times in the first video stream, in seconds.
std::vector<double> PictureTimes(const std::string& file) {
  const CommandResult r = audio_test::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
      "-of csv=p=0 '" +
      file + "'");
  std::vector<double> times;
  std::istringstream lines(r.exitCode == 0 ? r.output : "");
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  return times;
}

struct TailCase {
  const char* name;
  const char* graph;  // under the top of the tree
  bool repeats;       // the file holds a picture for every period, else those captured and one more
                      // for the drops at the run's end
  bool codes;         // whether its pictures are 720 wide with the board's burnt-in codes
  int after = 0;      // pictures captured after the drops, once they reached the chain
};

void PrintTo(const TailCase& c, std::ostream* out) { *out << c.name; }

class SteppedTail : public ::testing::TestWithParam<TailCase> {
 protected:
  audio_test::TempDir dir_;
};

// A starved machine's periods without a picture: the board draws none in time for them, so the
// driver drops and counts them. At the run's end no later frame carries them; in its course they
// reach the chain before the next frame comes, as a packet without data. The file still lasts
// the run, the last picture before them held over them; the pictures captured stay those
// delivered, and the periods the output spans are the board's count, none twice.
TEST_P(SteppedTail, PeriodsDroppedKeepTheirPlaceInTheFileAndAreCountedOnce) {
  constexpr int kPictures = 100, kDropped = 25;
  const TailCase& c = GetParam();
  const int periods = kPictures + kDropped + c.after;
  const std::string file = dir_.Path("tail.out");
  std::string error;
  long first = -1, pictures = 0;
  {
    chain_test::SteppedChain chain(dir_.Path(""), file);
    ASSERT_TRUE(chain.Build(std::string(KR4_SOURCE_DIR) + "/" + c.graph, &error)) << error;
    ASSERT_TRUE(chain.StartAndStep(kPictures, &error)) << error;
    chain.StepWithoutPictures(kDropped);
    if (c.after) {
      ASSERT_TRUE(chain.AwaitPeriods(kPictures + kDropped)) << "the drops before a next frame";
      ASSERT_TRUE(chain.StepUntil(kPictures + 1 + c.after, &error)) << error;
    }
    ASSERT_TRUE(chain.Stop(&error)) << error;
    first = chain.FirstFrameCode();
    pictures = chain.PicturesDelivered();
    EXPECT_EQ(chain.BoardPeriods(), periods);
    EXPECT_EQ(chain.PicturesDelivered(), kPictures + c.after);
    EXPECT_EQ(chain.PeriodsDelivered(), periods);
  }
  // The sound of periods whose interrupt found the driver's sound descriptor held comes with the
  // descriptor's return: at the run's end no later frame brings it.
  EXPECT_GE(chain_test::DecodedSoundSeconds(file, dir_.Path("")), periods * kFrameSeconds)
      << "the run's sound";
  const std::vector<double> times = PictureTimes(file);
  ASSERT_EQ(long(times.size()), c.repeats ? periods : pictures + (c.after ? 0 : 1));
  EXPECT_NEAR(times.back() - times.front(), (periods - 1) * kFrameSeconds, 0.002);
  if (!c.codes) return;
  // The last picture captured, held to the end.
  const std::vector<uint32_t> codes = chain_test::PictureCodes(
      file, {kPictures - 1, kPictures + kDropped - 1}, 720, 576, dir_.Path(""));
  EXPECT_EQ(codes, std::vector<uint32_t>(2, uint32_t(first + kPictures - 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, SteppedTail,
    ::testing::Values(TailCase{"dvd", "host/examples/dvd.xml", true, true},
                      TailCase{"mpeg4", "examples/mpeg4.xml", false, false},
                      TailCase{"dvd_midrun", "host/examples/dvd.xml", true, true, 10},
                      TailCase{"mpeg4_midrun", "examples/mpeg4.xml", false, false, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The DVD chain whose sound is cut off once it runs: the multiplexer's video
// ring fills (it grows to tens of megabytes, some thousand pictures), and it drops
// pictures rather than hold the capture thread, which goes on taking frames; the
// stop returns.
TEST(SteppedStop, FullMultiplexerBuffersDropAndTheStopLosesNothingDelivered) {
  audio_test::TempDir dir;
  const std::string file = dir.Path("held.vob");
  Kr4ComPtr<IBaseComponent> counter;
  Kr4CreateComObject<chain_test::CPacketTap>(nullptr, IID_IBaseComponent,
                                             reinterpret_cast<void**>(&counter));
  std::string error;
  {
    chain_test::SteppedChain chain(dir.Path(""), file);
    ASSERT_TRUE(chain.Build(Example("dvd.xml"), &error)) << error;
    ASSERT_EQ(chain.Component("mux")->Connect(0, counter.Get(), 0), S_OK);
    ASSERT_TRUE(chain.StartAndStep(50, &error)) << "held with the sound still on: " << error;
    ASSERT_GT(static_cast<chain_test::CPacketTap*>(counter.Get())->Bytes(), 0);
    ASSERT_EQ(chain.Component("board")->Disconnect(2, chain.Component("audio"), 0), S_OK);
    ASSERT_TRUE(chain.StepUntilMultiplexerDrops(20 * kFrames)) << "the multiplexer never filled";
    std::future<bool> stopped = std::async(std::launch::async, [&] { return chain.Stop(&error); });
    // Only a hang takes two minutes.
    EXPECT_EQ(stopped.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    EXPECT_TRUE(stopped.get()) << error;
  }
  const long long delivered = static_cast<chain_test::CPacketTap*>(counter.Get())->Bytes();
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(file)), delivered);
  EXPECT_GT(std::stoi("0" + StreamValue(file, "v", "nb_read_frames")), 0);
}

}  // namespace
