// The board fed with marked media (white pictures with a click in the sound at the same
// moments) on the fast clock through the example graphs: ffmpeg's decode finds the first
// mark on the file's first picture, every captured picture, and each click at the same offset from
// its picture from start to end, the same in program and transport streams. The board's own
// sound, written as PCM, is the WAV sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/chain/chain_judges.h"
#include "tests/chain/marked_capture.h"

namespace {

using chain_test::MarkedCase;
using chain_test::Marks;
using chain_test::RunAndJudge;

constexpr double kToleranceMs = 3;

class MarkedCapture : public ::testing::TestWithParam<MarkedCase> {};

TEST_P(MarkedCapture, KeepsEveryPictureAndTheSoundAtOneOffset) { RunAndJudge(GetParam(), 6); }

INSTANTIATE_TEST_SUITE_P(Fast, MarkedCapture,
                         ::testing::Values(MarkedCase{"vcd.xml", "vcd.mpg", "kr4"},
                                           MarkedCase{"svcd.xml", "svcd.mpg", "kr4"},
                                           MarkedCase{"mpeg1.xml", "mpeg1.mpg", "kr4"},
                                           MarkedCase{"variant-dvd.xml", "variant.vob", "kr4t9"},
                                           MarkedCase{"mpeg4.xml", "capture.mp4", "kr4"}),
                         [](const auto& info) {
                           std::string name = info.param.graph;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The DVD program stream and the transport stream place the sound against the pictures alike.
TEST(MarkedStreams, ProgramAndTransportStreamsAgree) {
  const Marks dvd = RunAndJudge({"dvd.xml", "dvd.vob", "kr4"}, 6);
  const Marks ts = RunAndJudge({"ts.xml", "capture.ts", "kr4"}, 6);
  ASSERT_FALSE(dvd.offsetsMs.empty());
  ASSERT_FALSE(ts.offsetsMs.empty());
  EXPECT_NEAR(dvd.offsetsMs[0], ts.offsetsMs[0], kToleranceMs);
}

// The sound written as PCM is the WAV from its first stereo frame on, none repeated or
// dropped (and across the WAV's loops on a machine fast enough to reach them).
TEST(MarkedSound, BoardPcmIsTheWavSampleBySample) {
  audio_test::TempDir dir;
  const std::string boards =
      "clock=fast,video=" + chain_test::Media().clip + ",audio=" + chain_test::Media().counter;
  const audio_test::CommandResult run = chain_test::RunGraph(dir, "wav.xml", boards, 4);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<int64_t> frames = chain_test::CounterFrames(dir.Path("capture.wav"));
  ASSERT_GT(frames.size(), 2u * 48000) << "two seconds at least";
  constexpr int64_t kLoop = 60 * 48000;
  for (size_t i = 0; i < frames.size(); ++i)
    ASSERT_EQ(frames[i], int64_t(i) % kLoop) << "stereo frame " << i;
}

}  // namespace
