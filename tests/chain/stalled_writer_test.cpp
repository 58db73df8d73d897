// The board fed with marked media in real time through each example graph whose writer stalls:
// its file is a FIFO whose reader pauses 8 s, 3 s into the run, as a disk that stops taking
// data does (for the MP4 file, a file system frozen as long). The capture goes on meanwhile: the
// run ends on time and succeeds, ffmpeg decodes the file to its end with the pictures from before
// and after the stall, and the pictures captured and dropped cover every frame period of the run.
// The same for the DVD graph beside `stress` on its two processors. Each case is a suite of its
// own, so that they run side by side.
#include <gtest/gtest.h>

#include <ostream>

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

constexpr chain_test::Stall kStall{3, 8};
// The MP4 writer seeks back in its file: its disk is a file system frozen 8 s, 3 s in.
constexpr chain_test::Stall kFrozenDisk{3, 8, false, false, true};
// A disk still stalled 3 s after the stop: the stop waits for it, and the file is whole.
constexpr chain_test::Stall kAtTheStop{7, 6};

INSTANTIATE_TEST_SUITE_P(Dvd, TroubledCapture,
                         ::testing::Values(StallCase{{"dvd.xml", "dvd.vob", "kr4"}, 14, kStall}));
INSTANTIATE_TEST_SUITE_P(TransportStream, TroubledCapture,
                         ::testing::Values(StallCase{{"ts.xml", "capture.ts", "kr4"}, 14, kStall}));
INSTANTIATE_TEST_SUITE_P(Vcd, TroubledCapture,
                         ::testing::Values(StallCase{{"vcd.xml", "vcd.mpg", "kr4"}, 14, kStall}));
INSTANTIATE_TEST_SUITE_P(Svcd, TroubledCapture,
                         ::testing::Values(StallCase{{"svcd.xml", "svcd.mpg", "kr4"}, 14, kStall}));
INSTANTIATE_TEST_SUITE_P(Mpeg1, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"mpeg1.xml", "mpeg1.mpg", "kr4"}, 14, kStall}));
INSTANTIATE_TEST_SUITE_P(VariantDvd, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"variant-dvd.xml", "variant.vob", "kr4t9"}, 14, kStall}));
INSTANTIATE_TEST_SUITE_P(Mpeg4, TroubledCapture,
                         ::testing::Values(StallCase{
                             {"mpeg4.xml", "capture.mp4", "kr4"}, 14, kFrozenDisk}));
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

}  // namespace
