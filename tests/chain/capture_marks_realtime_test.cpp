// The board fed with marked media in real time through the DVD and MPEG-4 graphs: ffmpeg's
// decode finds every captured picture in the file, the first mark on its first picture and each
// click at one offset from its picture from start to end. Each graph is a suite of its own, so
// the two run side by side.
#include <gtest/gtest.h>

#include "tests/chain/marked_capture.h"

namespace {

// Twenty marks: the start, the drift compensation's evaluation each second and the stop's
// drain, in a third of the marked media's length.
constexpr int kSeconds = 20;

TEST(RealtimeDvdMarks, KeepsEveryPictureAndTheSoundAtOneOffset) {
  chain_test::RunAndJudge({"dvd.xml", "dvd.vob", "kr4"}, kSeconds, chain_test::Clock::kReal);
}

TEST(RealtimeMpeg4Marks, KeepsEveryPictureAndTheSoundAtOneOffset) {
  chain_test::RunAndJudge({"mpeg4.xml", "capture.mp4", "kr4"}, kSeconds, chain_test::Clock::kReal);
}

}  // namespace
