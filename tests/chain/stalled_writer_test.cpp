// The board fed with marked media in real time through each example graph whose writer stalls:
// its file is a FIFO whose reader pauses 8 s, 4 s into a 20 s run, as a disk that stops taking
// data does (for the MP4 file, a file system frozen as long). The capture goes on meanwhile: the
// run ends on time and succeeds, ffmpeg decodes the file to its end with the pictures from before
// and after the stall, and the pictures captured and dropped cover every frame period of the run.
// The same for the DVD graph beside `stress` on its two processors. Each case is a suite of its
// own, so that they run side by side, but for the loaded one, which runs alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/chain/marked_capture.h"

namespace {

struct StallCase {
  chain_test::MarkedCase graph;
  int seconds;
  chain_test::Stall stall;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.graph.graph; }

class TroubledCapture : public ::testing::TestWithParam<StallCase> {};

TEST_P(TroubledCapture, GoesOnAndTheFileIsWhole) {
  chain_test::RunAndJudge(GetParam().graph, GetParam().seconds, chain_test::Clock::kReal,
                          GetParam().stall);
}

constexpr chain_test::Stall kStall{4, 8};
// The MP4 writer seeks back in its file: its disk is a file system frozen 8 s, 4 s in.
constexpr chain_test::Stall kFrozenDisk{4, 8, false, false, true};
// A disk still stalled 3 s after the stop: the stop waits for it, and the file is whole.
constexpr chain_test::Stall kAtTheStop{7, 6};

INSTANTIATE_TEST_SUITE_P(Dvd, TroubledCapture,
                         ::testing::Values(StallCase{{"dvd.xml", "dvd.vob", "kr4"}, 20, kStall}));
INSTANTIATE_TEST_SUITE_P(TransportStream, TroubledCapture,
                         ::testing::Values(StallCase{{"ts.xml", "capture.ts", "kr4"}, 20, kStall}));
INSTANTIATE_TEST_SUITE_P(Vcd, TroubledCapture,
                         ::testing::Values(StallCase{{"vcd.xml", "vcd.mpg", "kr4"}, 20, kStall}));
INSTANTIATE_TEST_SUITE_P(Svcd, TroubledCapture,
                         ::testing::Values(StallCase{{"svcd.xml", "svcd.mpg", "kr4"}, 20, kStall}));
INSTANTIATE_TEST_SUITE_P(Mpeg1, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"mpeg1.xml", "mpeg1.mpg", "kr4"}, 20, kStall}));
INSTANTIATE_TEST_SUITE_P(VariantDvd, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"variant-dvd.xml", "variant.vob", "kr4t9"}, 20, kStall}));
INSTANTIATE_TEST_SUITE_P(Mpeg4, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"mpeg4.xml", "capture.mp4", "kr4"}, 20, kFrozenDisk}));
INSTANTIATE_TEST_SUITE_P(DvdAtTheStop, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"dvd.xml", "dvd.vob", "kr4"}, 10, kAtTheStop}));
// A machine that ran nothing of the capture for 3 s: the board keeps its frame rate, and the
// periods it missed are frames the driver drops and counts.
INSTANTIATE_TEST_SUITE_P(DvdFrozen, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"dvd.xml", "dvd.vob", "kr4"}, 10, {3, 3, true, false}}));
INSTANTIATE_TEST_SUITE_P(DvdBesideStress, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"dvd.xml", "dvd.vob", "kr4"}, 12, {0, 0, false, true}}));
// A machine that ran nothing of the capture for 3 s, with the board's sound written as PCM:
// the board wrote over some of its ring meanwhile, and that sound is silence in its place;
// every other stereo frame is the WAV's own, at its own place, to the end of the run, and the run
// says how much was lost.
TEST(FrozenSound, EveryStereoFrameKeepsItsPlace) {
  constexpr int kRunSeconds = 10;
  constexpr chain_test::Stall kFreeze{3, 3, true};
  audio_test::TempDir dir;
  const std::string boards =
      "video=" + chain_test::Media().clip + ",audio=" + chain_test::Media().counter;
  const audio_test::CommandResult run =
      chain_test::RunGraph(dir, "wav.xml", boards, kRunSeconds, chain_test::Freezing(kFreeze));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<int64_t> frames = chain_test::CounterFrames(dir.Path("capture.wav"));
  size_t silent = 0, last = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i] < 0) {
      ++silent;
      continue;
    }
    ASSERT_EQ(frames[i], int64_t(i)) << "stereo frame " << i << "\n" << run.output;
    last = i;
  }
  std::printf("%zu stereo frames, %zu of them silent, the last sounding at %.3f s\n", frames.size(),
              silent, last / 48000.0);
  EXPECT_LE(silent, size_t(kFreeze.pauseSeconds) * 48000) << "no more lost than the freeze";
  // And the run says how much it lost.
  const size_t said = run.output.find(" s of sound lost: ");
  ASSERT_EQ(said != std::string::npos, silent > 0) << run.output;
  if (silent > 0)
    EXPECT_NEAR(std::atof(run.output.c_str() + run.output.rfind(' ', said - 1) + 1),
                double(silent) / 48000, 0.01)
        << run.output;
  EXPECT_GE(last, size_t(kRunSeconds - 1) * 48000) << "the sound of the whole run";
}

}  // namespace
