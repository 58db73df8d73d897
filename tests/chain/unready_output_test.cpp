// Outputs that never take data or never open, and disks frozen over the stop, each run sent one
// SIGTERM: every run ends within its bound with its exit status and a line naming its output,
// and the graph file is saved. A disk frozen across the stop for less than the stop's deadline
// still gets its header patched in place: the file is right, or the run fails naming it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "tests/chain/marked_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Output {
  kReaderStops,     // a FIFO whose reader takes a second of data, then none for good
  kNobodyReads,     // a FIFO nobody opens
  kFifoWithReader,  // a FIFO read to its end
  kFrozenPastStop,  // a file system frozen from 2 s before the stop until well past its deadline
  kFrozenAtStop,    // one frozen from 2 s before the stop, thawed within the stop's deadline
};

struct OutputCase {
  const char* graph;
  const char* output;
  Output kind;
  int exitCode;
  const char* says;  // in a line that names the output; empty for none
};

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.graph << " into " << c.output << " (" << int(c.kind) << ")";
}

constexpr int kSeconds = 30;  // never reached: SIGTERM stops each run first
constexpr int kFrozenPast = 14,
              kFrozenAt = 7;  // frozen 2 s before the stop: thawed 12 s, 5 s after

// Runs the command in the background; once its progress shows 1 s the disk is frozen (with a
// freeze), and at 3 s it is sent one SIGTERM. Says how long the stop took ("stop took N ms")
// and returns once any freeze is over.
std::string Terminating(const std::string& freeze) {
  const std::string until =
      "until grep -q \"^kr4host: $1\\.\" out.txt || ! kill -0 $p 2>/dev/null; "
      "do sleep 0.05; done; ";
  return "sh -c '\"$@\" > out.txt & p=$!; s() { " + until + "}; s 1; " + freeze +
         "s 3; t=$(date +%s%N); kill -TERM $p 2>/dev/null; wait $p; e=$?; "
         "echo \"stop took $(( ($(date +%s%N) - t) / 1000000 )) ms\"; cat out.txt; wait; exit $e' "
         "terminate ";
}

// Reads the FIFO: a second of it when the reader stops for good (then holds it open until
// `done`), else to its end.
void ReadFifo(const std::string& fifo, bool stops, const std::atomic<bool>& done) {
  const int in = open(fifo.c_str(), O_RDONLY);
  if (in < 0) return;
  const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
  std::vector<char> buffer(65536);
  while (!stops || Clock::now() < until)
    if (read(in, buffer.data(), buffer.size()) <= 0) break;
  while (stops && !done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  close(in);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t Le32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

class UnreadyOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(UnreadyOutput, EndsInItsBoundNamingTheOutput) {
  const OutputCase& c = GetParam();
  audio_test::TempDir dir;
  const std::string output = dir.Path(c.output);
  const bool frozen = c.kind == Output::kFrozenPastStop || c.kind == Output::kFrozenAtStop;
  std::optional<ostest::FreezableDisk> disk;
  if (frozen && !disk.emplace(dir.Path("")).Ready())
    GTEST_SKIP() << "no file system to freeze: mounting one takes root";
  std::string freeze;
  if (frozen) {
    std::filesystem::create_symlink(disk->File(c.output), output);
    freeze = disk->FreezeCommand(0, c.kind == Output::kFrozenPastStop ? kFrozenPast : kFrozenAt);
  } else {
    ASSERT_EQ(mkfifo(output.c_str(), 0644), 0);
  }
  std::atomic<bool> done{false};
  std::thread reader;
  if (c.kind == Output::kReaderStops || c.kind == Output::kFifoWithReader)
    reader = std::thread(ReadFifo, output, c.kind == Output::kReaderStops, std::cref(done));
  const std::string boards =
      "model=kr4,video=" + chain_test::Media().clip + ",audio=" + chain_test::Media().clicks;
  const Clock::time_point begun = Clock::now();
  const audio_test::CommandResult run =
      chain_test::RunGraph(dir, c.graph, boards, kSeconds, Terminating(freeze));
  const double took = std::chrono::duration<double>(Clock::now() - begun).count();
  done = true;
  if (reader.joinable()) {
    // A run that never opened the FIFO leaves the reader waiting for a writer.
    if (const int release = open(output.c_str(), O_WRONLY | O_NONBLOCK); release >= 0)
      close(release);
    reader.join();
  }
  const size_t stopTook = run.output.find("stop took ");
  ASSERT_NE(stopTook, std::string::npos) << run.output;
  const double stopSeconds = std::atof(run.output.c_str() + stopTook + 10) / 1000;
  std::printf("%s into %s: exit %d, the stop took %.1f s, the whole run %.1f s\n", c.graph,
              c.output, run.exitCode, stopSeconds, took);
  // The stop's deadline is 8 s, and a frozen disk lets go of its writer only when thawed (12 s
  // after the stop); 6 s more for a loaded machine. A start waits 5 s at most for a FIFO's
  // reader; the whole run's bound is only for a hang.
  EXPECT_LT(stopSeconds, (c.kind == Output::kFrozenPastStop ? 12 : 8) + 6) << run.output;
  EXPECT_LT(took, 90) << run.output;
  EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
  if (*c.says) {
    const size_t at = run.output.find(c.says);
    ASSERT_NE(at, std::string::npos) << run.output;
    const size_t line = run.output.rfind('\n', at) + 1;
    EXPECT_NE(run.output.substr(line, run.output.find('\n', at) - line).find(c.output),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(run.output.find("ended without saving"), std::string::npos) << run.output;
  EXPECT_NE(Slurp(dir.Path(c.graph)).find("Last Used Path"), std::string::npos)
      << "the graph is saved";
  if (c.kind != Output::kFrozenAtStop) return;
  // Thawed in time: the header's sizes were patched in place, after the data.
  const std::string file = Slurp(output);
  if (std::string(c.output).ends_with(".wav")) {
    ASSERT_GT(file.size(), 48u);
    EXPECT_EQ(Le32(file, 4), file.size() - 8) << "RIFF size";
    EXPECT_EQ(Le32(file, 44), file.size() - 48) << "data size";
  } else {
    EXPECT_EQ(chain_test::StreamValue(output, "v", "codec_name"), "mpeg4") << run.output;
  }
}

// A suite per kind of output, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(
    ReaderStops, UnreadyOutput,
    ::testing::Values(OutputCase{"dvd.xml", "dvd.vob", Output::kReaderStops, 1, "cannot finish"},
                      OutputCase{"ts.xml", "capture.ts", Output::kReaderStops, 1, "cannot finish"},
                      OutputCase{"wav.xml", "capture.wav", Output::kReaderStops, 1,
                                 "cannot finish"}));
INSTANTIATE_TEST_SUITE_P(
    NobodyReads, UnreadyOutput,
    ::testing::Values(
        OutputCase{"dvd.xml", "dvd.vob", Output::kNobodyReads, 1, ": nothing reads it"},
        OutputCase{"wav.xml", "capture.wav", Output::kNobodyReads, 1, ": nothing reads it"},
        OutputCase{"mpeg4.xml", "capture.mp4", Output::kFifoWithReader, 1,
                   "an MP4 output must be a file it can seek in"}));
INSTANTIATE_TEST_SUITE_P(FrozenPastStop, UnreadyOutput,
                         ::testing::Values(OutputCase{"wav.xml", "capture.wav",
                                                      Output::kFrozenPastStop, 1, "cannot finish"},
                                           OutputCase{"mpeg4.xml", "capture.mp4",
                                                      Output::kFrozenPastStop, 1, "capture.mp4"}));
INSTANTIATE_TEST_SUITE_P(
    FrozenAtStop, UnreadyOutput,
    ::testing::Values(OutputCase{"wav.xml", "capture.wav", Output::kFrozenAtStop, 0, ""},
                      OutputCase{"mpeg4.xml", "capture.mp4", Output::kFrozenAtStop, 0, ""}));

}  // namespace
