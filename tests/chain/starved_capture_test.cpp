// Each example graph on a starved machine: kr4host at nice 14 beside `stress --cpu 4` on the
// same two processors (the load started first), so that it gets less of them than its chain
// needs, fed a camera-like clip and music with marks for 12 s in real time. The run succeeds;
// every period of it is a picture captured or one counted dropped, no more; the file's pictures
// and sound last the run, by count and by time; the sound lost for want of the processor is
// silence in its place and the run says how much, a small part of the run whatever the graph
// codes on the capture thread (pictures are dropped first); no timestamp goes back; and every
// mark whose picture and click survived keeps the offset an idle run of the graph gives it.
// KR4_STARVED_NICE and KR4_STARVED_WORKERS change the nice and the load's workers (a test command
// that runs niced itself starves kr4host less: its nice stops at 19); KR4_STARVED_PROCESSORS
// names the two processors (a taskset list; else the first two this process may run on).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "tests/chain/chain_judges.h"
#include "tests/chain/marked_capture.h"

namespace {

using chain_test::MarkedCase;

constexpr int kSeconds = 12, kIdleSeconds = 4;
constexpr double kPeriod = 1 / 25.0;
constexpr double kToleranceMs = 3;
// The most sound a run may lose, as a part of it: the sound path's own thread starved (its start
// too), never a picture's coding (the MPEG graphs code each picture on the capture thread) nor
// the pictures' delivery. The MPEG-4 graph, which codes on threads of its own, meets it; the MPEG
// graphs lost up to half the run while their sound waited on the pictures.
constexpr double kMostSoundLost = 0.25;

std::string FromEnvironment(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? value : otherwise;
}

std::string Boards(const MarkedCase& c) {
  return std::string("model=") + c.model + ",video=" + chain_test::CameraMedia().clip +
         ",audio=" + chain_test::CameraMedia().clicks;
}

// The offsets of the marks that kept their click (a click nearer another mark than its own was
// lost, its own with the sound around it).
std::vector<double> Paired(const chain_test::Marks& marks) {
  std::vector<double> paired;
  for (double offset : marks.offsetsMs)
    if (std::abs(offset) < 500) paired.push_back(offset);
  return paired;
}

// The offset of picture and click that the graph gives on an idle machine.
double IdleOffsetMs(const MarkedCase& c) {
  audio_test::TempDir dir;
  const audio_test::CommandResult run = chain_test::RunGraph(dir, c.graph, Boards(c), kIdleSeconds);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::vector<double> paired =
      Paired(chain_test::DecodedMarks(dir.Path(c.output), dir.Path("")));
  EXPECT_GE(paired.size(), 2u) << "idle marks\n" << run.output;
  return paired.empty() ? 0 : std::accumulate(paired.begin(), paired.end(), 0.0) / paired.size();
}

// The seconds of sound the run says it lost, 0 when it says none.
double SaidLost(const std::string& output) {
  const size_t said = output.find(" s of sound lost: ");
  return said == std::string::npos ? 0
                                   : std::atof(output.c_str() + output.rfind(' ', said - 1) + 1);
}

class StarvedCapture : public ::testing::TestWithParam<MarkedCase> {};

TEST_P(StarvedCapture, TheFileHoldsTheRun) {
  const MarkedCase& c = GetParam();
  const double idleMs = IdleOffsetMs(c);
  audio_test::TempDir dir;
  const chain_test::Load load{{"--cpu", FromEnvironment("KR4_STARVED_WORKERS", "4")},
                              std::atoi(FromEnvironment("KR4_STARVED_NICE", "14").c_str()),
                              FromEnvironment("KR4_STARVED_PROCESSORS", "")};
  const audio_test::CommandResult run =
      chain_test::RunLoaded(dir, c.graph, Boards(c), kSeconds, load);
  EXPECT_EQ(run.exitCode, 0);

  const int captured = chain_test::CapturedPictures(run.output);
  const int dropped = chain_test::DroppedPictures(run.output);
  const int periods = kSeconds * 25;
  EXPECT_EQ(captured + dropped, periods) << "every period captured or counted dropped";
  if (dropped > 0) {
    EXPECT_NE(run.output.find("did not keep up: " + std::to_string(dropped) + " of " +
                              std::to_string(periods) + " pictures dropped"),
              std::string::npos)
        << "the drops said";
  }

  const std::string file = dir.Path(c.output);
  const chain_test::Marks marks = chain_test::DecodedMarks(file, dir.Path(""));
  const double pictureSeconds = std::atof(chain_test::StreamValue(file, "v", "duration").c_str());
  const double soundSeconds = std::atof(chain_test::StreamValue(file, "a", "duration").c_str());
  chain_test::ExpectThePicturesOfTheRun(c, marks, captured, periods);
  // Less than half a period off: a picture's time lost at the end is not.
  EXPECT_NEAR(pictureSeconds, kSeconds, kPeriod / 2) << "the pictures' time";
  // The sound decoded is the judge: ffprobe's stream duration of a transport stream ends at the
  // time stamp of its last PES packet, which heads several frames (two frames short of an idle
  // run's).
  chain_test::ExpectTheSoundOfTheRun(marks, kSeconds);

  // Sound lost is silence in its place (the music never falls silent), and the run says how much.
  const double said = SaidLost(run.output);
  EXPECT_NEAR(said, marks.silentSeconds, kPeriod) << "sound lost: said, and silent in the file";
  EXPECT_LE(said, kSeconds * kMostSoundLost) << "sound lost rather than pictures dropped";
  EXPECT_EQ(chain_test::TimestampsOutOfOrder(file), "") << "timestamps in order";

  // A mark whose picture was dropped is a repeat, one whose click was lost has none: neither is
  // judged.
  const std::vector<double> paired = Paired(marks);
  for (double offset : paired)
    EXPECT_NEAR(offset, idleMs, kToleranceMs) << "a mark off its idle offset";
  std::printf(
      "%s: %d captured + %d dropped of %d periods; %d pictures in the file (%.3f s), %.3f s of "
      "sound (%.3f s decoded), %.3f s of it silent, %.2f s said lost; %zu of %zu marks judged, "
      "idle offset %.1f ms\n",
      c.graph, captured, dropped, periods, marks.pictures, pictureSeconds, soundSeconds,
      marks.soundSeconds, marks.silentSeconds, said, paired.size(), marks.white.size(), idleMs);
  if (HasFailure()) std::printf("%s\n", run.output.c_str());
}

// One step harder, at nice 17 and 19, where a chain's threads may hardly run: the run's last
// word is checked against its file. It exits 0 only when the file holds the run's span of each
// stream, by ffprobe's and ffmpeg's reading, else it exits 1 naming what the file lacks; a stop
// that reaches the last resort says first what the file holds. Short runs, all at once beside
// one load (each gets nearly the share it would alone): the judgement is of the last word, not
// of the marks.
constexpr int kHarderSeconds = 4;
// How far short of the run a stream may end by the outside tools' reading (its last picture's
// or frame's time, which a stream's duration may leave out).
constexpr double kSpanSlack = 0.2;

int FailedParts() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i)
    failed += result->GetTestPartResult(i).failed();
  return failed;
}

void ExpectTheLastWordHolds(const MarkedCase& c, int nice, const audio_test::TempDir& dir,
                            const audio_test::CommandResult& run) {
  const std::string file = dir.Path(c.output);
  const std::string pictures = chain_test::StreamValue(file, "v", "duration");
  const double pictureSeconds = pictures.empty() ? -1 : std::atof(pictures.c_str());
  const double soundSeconds = chain_test::DecodedSoundSeconds(file, dir.Path(""));
  const bool holds =
      pictureSeconds >= kHarderSeconds - kSpanSlack && soundSeconds >= kHarderSeconds - kSpanSlack;
  // The ledger is the run's last word in every case: its span, its pictures, and the file.
  const size_t ledger = run.output.rfind(std::string(c.graph) + ": ran ");
  ASSERT_NE(ledger, std::string::npos) << run.output;
  const std::string last = run.output.substr(ledger, run.output.find('\n', ledger) - ledger);
  EXPECT_NE(last.find("; pictures "), std::string::npos) << run.output;
  EXPECT_NE(last.find(std::string("; ") + c.output + ":"), std::string::npos) << run.output;
  const bool lastResort = run.output.find("ended without saving") != std::string::npos;
  const bool lacks = run.output.find(std::string(c.output) + " lacks the run") != std::string::npos;
  if (run.exitCode == 0) {
    EXPECT_TRUE(holds) << "exit 0 with a file short of the run\n" << run.output;
  } else {
    // A file short of the run is named with its lack (or the stop ended at the last resort);
    // one that holds it failed for a reason a line names (a component's error, say).
    EXPECT_EQ(run.exitCode, 1) << run.output;
    if (!holds)
      EXPECT_TRUE(lacks || lastResort) << "exit 1 naming what the file lacks\n" << run.output;
    else
      EXPECT_NE(run.output.find(std::string(c.graph) + ": component '"), std::string::npos)
          << "exit 1 naming why\n"
          << run.output;
    if (lacks) {
      EXPECT_FALSE(pictureSeconds >= kHarderSeconds - kPeriod &&
                   soundSeconds >= kHarderSeconds - kPeriod)
          << "a lack said of a file that holds the run\n"
          << run.output;
    }
  }
  std::printf("%s at nice %d: exit %d%s; %.3f s of pictures, %.3f s of sound; %s\n", c.graph, nice,
              run.exitCode, lastResort ? " (last resort)" : "", pictureSeconds, soundSeconds,
              last.c_str());
}

TEST(StarvedHarder, ExitsZeroOnlyWhenTheFileHoldsTheRun) {
  const MarkedCase graphs[] = {{"dvd.xml", "dvd.vob", "kr4"},
                               {"ts.xml", "capture.ts", "kr4"},
                               {"mpeg4.xml", "capture.mp4", "kr4"}};
  const int nices[] = {17, 19};
  std::vector<audio_test::TempDir> dirs(std::size(graphs) * std::size(nices));
  std::vector<chain_test::LoadedGraph> runs;
  for (const MarkedCase& c : graphs)
    for (int nice : nices) runs.push_back({&dirs[runs.size()], c.graph, Boards(c), nice});
  const chain_test::Load load{{"--cpu", FromEnvironment("KR4_STARVED_WORKERS", "4")},
                              0,
                              FromEnvironment("KR4_STARVED_PROCESSORS", "")};
  const std::vector<audio_test::CommandResult> results =
      chain_test::RunLoadedTogether(runs, kHarderSeconds, load);
  for (size_t i = 0; i < runs.size(); ++i) {
    const MarkedCase& c = graphs[i / std::size(nices)];
    SCOPED_TRACE(std::string(c.graph) + " at nice " + std::to_string(runs[i].nice));
    const int failed = FailedParts();
    ExpectTheLastWordHolds(c, runs[i].nice, dirs[i], results[i]);
    if (FailedParts() > failed) std::printf("%s\n", results[i].output.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, StarvedCapture,
                         ::testing::Values(MarkedCase{"dvd.xml", "dvd.vob", "kr4"},
                                           MarkedCase{"ts.xml", "capture.ts", "kr4"},
                                           MarkedCase{"variant-dvd.xml", "variant.vob", "kr4t9"},
                                           MarkedCase{"mpeg4.xml", "capture.mp4", "kr4"}));

}  // namespace
