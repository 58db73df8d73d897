#include "tests/chain/marked_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "media_files/wav.h"
#include "media_files/y4m.h"

namespace chain_test {
namespace {

constexpr int kSeconds = 60, kMarkEvery = 1;
// A run's pictures cover three marks at least: a mark in the file's last half second is not
// judged (its click may be cut off).
constexpr int kCoveredPictures = 3 * kMarkEvery * 25;
constexpr double kToleranceMs = 3;

// `seconds` of pictures of this size, each filled by `draw` (its number, its planes).
template <class Draw>
void WriteClip(const std::string& path, int width, int height, int seconds, Draw draw) {
  media::Y4mHeader h;
  h.width = width;
  h.height = height;
  media::Y4mWriter clip;
  std::string error;
  clip.Open(path, h, error);
  std::vector<uint8_t> picture(h.PictureBytes(), 128);
  for (int i = 0; i < seconds * 25; ++i) {
    draw(i, picture.data());
    clip.Write(picture.data(), error);
  }
  clip.Close(error);
}

bool Marked(int picture) { return picture % (kMarkEvery * 25) == 0; }

template <class Sample>
void WriteWav(const std::string& path, int seconds, Sample sample) {
  media::WavWriter wav;
  std::string error;
  wav.Open(path, 48000, 2, error);
  std::vector<int16_t> block(2 * 48000);
  for (int second = 0; second < seconds; ++second) {
    for (int i = 0; i < 48000; ++i) sample(second * 48000 + i, &block[2 * i]);
    wav.Write(block.data(), 48000, error);
  }
  wav.Close(error);
}

// A 5 ms burst of 3 kHz at every mark, at half of full scale; 0 elsewhere.
int16_t Click(int n) {
  const int at = n % (kMarkEvery * 48000);
  return at < 240 ? int16_t(16000 * std::sin(2 * M_PI * 3000 * at / 48000)) : 0;
}

}  // namespace

const MarkedMedia& Media() {
  static const audio_test::TempDir* dir = new audio_test::TempDir;
  static const MarkedMedia media = [] {
    MarkedMedia m{dir->Path("clip.y4m"), dir->Path("clicks.wav"), dir->Path("counter.wav")};
    WriteClip(m.clip, 64, 48, kSeconds, [](int i, uint8_t* picture) {
      std::fill_n(picture, 64 * 48, uint8_t(Marked(i) ? 235 : 40 + i % 50));
    });
    WriteWav(m.clicks, kSeconds, [](int n, int16_t* out) { out[0] = out[1] = Click(n); });
    WriteWav(m.counter, kSeconds, [](int n, int16_t* out) {
      out[0] = int16_t((n & 0x7FFF) - 16384);
      out[1] = int16_t((n >> 15) - 16384);
    });
    return m;
  }();
  return media;
}

const MarkedMedia& CameraMedia() {
  constexpr int kWidth = 360, kHeight = 288, kCameraSeconds = 16;
  static const audio_test::TempDir* dir = new audio_test::TempDir;
  static const MarkedMedia media = [] {
    MarkedMedia m{dir->Path("camera.y4m"), dir->Path("music.wav"), ""};
    WriteClip(m.clip, kWidth, kHeight, kCameraSeconds, [](int i, uint8_t* picture) {
      if (Marked(i)) {
        std::fill_n(picture, kWidth * kHeight, uint8_t(235));
        std::fill_n(picture + kWidth * kHeight, kWidth * kHeight / 2, uint8_t(128));
        return;
      }
      uint32_t grain = 2654435761u * uint32_t(i + 1);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          grain = grain * 1664525u + 1013904223u;
          const double scene =
              50 * std::sin(2 * M_PI * (x + 3 * i) / 97) * std::cos(2 * M_PI * (y - 2 * i) / 71);
          picture[y * kWidth + x] = uint8_t(110 + scene + int(grain >> 28) - 8);
        }
      uint8_t* chroma = picture + kWidth * kHeight;
      for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
          chroma[y * kWidth / 2 + x] = uint8_t(128 + 30 * std::sin(2 * M_PI * (x + i) / 60));
          chroma[(kHeight / 2 + y) * kWidth / 2 + x] =
              uint8_t(128 + 30 * std::cos(2 * M_PI * (y + i) / 50));
        }
    });
    // Chords that never fall silent, below a quarter of full scale (where a click is found).
    WriteWav(m.clicks, kCameraSeconds, [](int n, int16_t* out) {
      const double t = n / 48000.0;
      const double chord =
          2500 * std::sin(2 * M_PI * 220 * t) +
          1500 * (1 + 0.5 * std::sin(2 * M_PI * 0.3 * t)) * std::sin(2 * M_PI * 331 * t) +
          1000 * std::sin(2 * M_PI * 497 * t + std::sin(2 * M_PI * 3 * t));
      const int16_t click = Click(n);
      out[0] = click ? click : int16_t(chord);
      out[1] = click ? click : int16_t(0.8 * chord);
    });
    return m;
  }();
  return media;
}

audio_test::CommandResult RegisterOnce(const std::string& registry, const std::string& libraries) {
  struct Registered {
    audio_test::TempDir dir;
    audio_test::CommandResult result;
  };
  static std::map<std::string, Registered> kept;
  auto [it, added] = kept.try_emplace(libraries);
  Registered& made = it->second;
  if (added) {
    std::string command = "KR4_REGISTRY='" + made.dir.Path("registry") + "' " KR4_BIN_DIR "/kr4reg";
    std::istringstream names(libraries);
    for (std::string name; names >> name;) command += " " KR4_LIB_DIR "/" + name;
    made.result = audio_test::RunCommand(command);
  }
  std::error_code error;
  if (made.result.exitCode == 0)
    std::filesystem::copy_file(made.dir.Path("registry"), registry,
                               std::filesystem::copy_options::overwrite_existing, error);
  return error ? audio_test::CommandResult{1, "cannot copy the registry: " + error.message()}
               : made.result;
}

namespace {

// Registers the components and copies the graph into `dir`: the command that runs it there
// (`wrapper` put before kr4host), or empty, with the registration's failure in `failed`.
std::string GraphCommand(const audio_test::TempDir& dir, const std::string& graph,
                         const std::string& boards, int seconds, const std::string& wrapper,
                         audio_test::CommandResult* failed) {
  const std::string env =
      "KR4_REGISTRY='" + dir.Path("registry") + "' KR4_BOARDS='" + boards + "' ";
  *failed = RegisterOnce(dir.Path("registry"),
                         "libkr4host_objects.so libKR4Control.so libKr4t9.so libCorvanet.so "
                         "libQuintaloom.so");
  if (failed->exitCode != 0) return "";
  std::string source = std::string(KR4_SOURCE_DIR) + "/host/examples/" + graph;
  if (!std::filesystem::exists(source)) source = std::string(KR4_SOURCE_DIR) + "/examples/" + graph;
  std::filesystem::copy_file(source, dir.Path(graph),
                             std::filesystem::copy_options::overwrite_existing);
  return "cd '" + dir.Path("") + "' && " + env + wrapper + KR4_BIN_DIR "/kr4host run " + graph +
         " --seconds " + std::to_string(seconds);
}

}  // namespace

audio_test::CommandResult RunGraph(const audio_test::TempDir& dir, const std::string& graph,
                                   const std::string& boards, int seconds,
                                   const std::string& wrapper) {
  audio_test::CommandResult failed;
  const std::string command = GraphCommand(dir, graph, boards, seconds, wrapper, &failed);
  return command.empty() ? failed : audio_test::RunCommand(command);
}

audio_test::CommandResult RunUntil(const std::string& command, int signal,
                                   const std::function<bool(const std::string& said)>& reached,
                                   int limitSeconds) {
  std::FILE* out = popen(("echo $$; " + command + " 2>&1").c_str(), "r");
  if (!out) return {-1, "cannot run " + command};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  std::string said;
  pid_t pid = -1;
  bool signalled = false;
  for (char chunk[4096];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fileno(out), POLLIN, 0};
    const int waited = poll(&ready, 1, signalled ? -1 : std::max(0, int(left.count())));
    if (waited < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waited == 0) {  // the limit
      if (pid > 0) kill(pid, signal);
      signalled = true;
      continue;
    }
    const ssize_t got = read(fileno(out), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(chunk, size_t(got));
    // The shell's own number comes first; the program it execs keeps it.
    if (const size_t end = said.find('\n'); pid < 0 && end != std::string::npos) {
      pid = pid_t(std::atoi(said.c_str()));
      said.erase(0, end + 1);
    }
    if (!signalled && pid > 0 && reached(said)) signalled = kill(pid, signal) == 0;
  }
  const int status = pclose(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

namespace {

// The two counts of the last progress line ("; pictures N captured, M dropped"), -1 for none.
std::pair<int, int> PictureCounts(const std::string& output) {
  const size_t at = output.rfind("; pictures ");
  int captured = -1, dropped = -1;
  if (at != std::string::npos)
    std::sscanf(output.c_str() + at, "; pictures %d captured, %d dropped", &captured, &dropped);
  return {captured, dropped};
}

// How long a fast clock's run waits at most for its pictures: only a hang reaches it.
constexpr int kCoveringLimitSeconds = 25;

// A fast clock's run holds what the chain makes in its seconds, which a busy machine keeps to a
// few pictures: it runs its seconds and on until its board has made `pictures` periods (read
// from its progress lines), then is stopped by SIGINT.
audio_test::CommandResult RunCovering(const audio_test::TempDir& dir, const std::string& graph,
                                      const std::string& boards, int seconds, int pictures) {
  audio_test::CommandResult run;
  const int limit = seconds + kCoveringLimitSeconds;
  const std::string command = GraphCommand(dir, graph, boards, limit, "exec ", &run);
  if (command.empty()) return run;
  const auto start = std::chrono::steady_clock::now();
  // Past kr4host's own limit: the run ends by itself first.
  return RunUntil(
      command, SIGINT,
      [&](const std::string& said) {
        const auto [captured, dropped] = PictureCounts(said);
        return captured + dropped >= pictures &&
               std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds);
      },
      limit + 30);
}

// Copies the FIFO at `fifo` into `copy` until its writer closes it, pausing as the stall says.
void ReadStalled(const std::string& fifo, const std::string& copy, Stall stall) {
  const int in = open(fifo.c_str(), O_RDONLY);
  std::FILE* out = std::fopen(copy.c_str(), "wb");
  if (in < 0 || !out) {
    ADD_FAILURE() << "cannot copy " << fifo;
    if (in >= 0) close(in);
    if (out) std::fclose(out);
    return;
  }
  const auto pauseAt = std::chrono::steady_clock::now() + std::chrono::seconds(stall.afterSeconds);
  bool paused = false;
  std::vector<char> buffer(65536);
  for (;;) {
    if (!paused && std::chrono::steady_clock::now() >= pauseAt) {
      std::this_thread::sleep_for(std::chrono::seconds(stall.pauseSeconds));
      paused = true;
    }
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got <= 0) break;
    std::fwrite(buffer.data(), 1, size_t(got), out);
  }
  close(in);
  std::fclose(out);
}

// The run with its writer's file made a stalling FIFO; the judged file is the reader's copy.
audio_test::CommandResult RunStalled(const audio_test::TempDir& dir, const MarkedCase& c,
                                     const std::string& boards, int seconds, Stall stall) {
  const std::string fifo = dir.Path(c.output);
  EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::thread reader(ReadStalled, fifo, dir.Path(std::string("copy-") + c.output), stall);
  const audio_test::CommandResult run = RunGraph(dir, c.graph, boards, seconds);
  // A run that never opened its file leaves the reader waiting for a writer.
  if (const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); release >= 0) close(release);
  reader.join();
  return run;
}

// The run with its writer's file on `disk` (through a link in `dir`), a file system frozen
// as the stall says: for a writer that seeks back, which a FIFO cannot stand in for.
audio_test::CommandResult RunFrozenDisk(const audio_test::TempDir& dir,
                                        const ostest::FreezableDisk& disk, const MarkedCase& c,
                                        const std::string& boards, int seconds, Stall stall) {
  std::filesystem::create_symlink(disk.File(c.output), dir.Path(c.output));
  std::atomic<bool> ended{false};
  // The stall counts from the writer's opening of its file, as the FIFO's does: a loaded
  // machine may take seconds to start the run.
  std::thread freezer([&] {
    while (!ended && !std::filesystem::exists(disk.File(c.output)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended)
      audio_test::RunCommand(disk.FreezeCommand(stall.afterSeconds, stall.pauseSeconds) + "wait");
  });
  const audio_test::CommandResult run = RunGraph(dir, c.graph, boards, seconds);
  ended = true;
  freezer.join();
  return run;
}

// The first two processors this process may run on, as taskset lists them.
std::string TwoProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::string list;
  for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      if (found++) list += ',';
      list += std::to_string(cpu);
    }
  return list;
}

}  // namespace

namespace {

// `stress` with the load's arguments on `processors`, in a process group of its own; -1 when it
// cannot start. Ended with the runs; the time-out only bounds a load a crashed test leaves
// behind. A starved kr4host may take half a minute to start.
pid_t StartLoad(const Load& load, const std::string& processors, int seconds) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const std::string timeout = std::to_string(seconds + 300) + "s";
  std::vector<const char*> argv = {"taskset", "-c", processors.c_str(), "stress"};
  for (const std::string& argument : load.stress) argv.push_back(argument.c_str());
  argv.insert(argv.end(), {"--timeout", timeout.c_str(), nullptr});
  pid_t stress = -1;
  const int spawned = posix_spawnp(&stress, "taskset", nullptr, &attributes,
                                   const_cast<char* const*>(argv.data()), environ);
  posix_spawnattr_destroy(&attributes);
  EXPECT_EQ(spawned, 0) << "cannot start stress";
  return spawned == 0 ? stress : -1;
}

void EndLoad(pid_t stress, const std::string& said) {
  if (stress < 0) return;
  EXPECT_EQ(waitpid(stress, nullptr, WNOHANG), 0) << "the load ended before the run\n" << said;
  kill(-stress, SIGTERM);
  waitpid(stress, nullptr, 0);
}

std::string Niced(const std::string& processors, int nice) {
  return "taskset -c " + processors + " nice -n " + std::to_string(nice) + " ";
}

}  // namespace

audio_test::CommandResult RunLoaded(const audio_test::TempDir& dir, const std::string& graph,
                                    const std::string& boards, int seconds, const Load& load) {
  const std::string processors = load.processors.empty() ? TwoProcessors() : load.processors;
  const pid_t stress = StartLoad(load, processors, seconds);
  const audio_test::CommandResult run =
      RunGraph(dir, graph, boards, seconds, Niced(processors, load.nice));
  EndLoad(stress, run.output);
  return run;
}

std::vector<audio_test::CommandResult> RunLoadedTogether(const std::vector<LoadedGraph>& graphs,
                                                         int seconds, const Load& load) {
  const std::string processors = load.processors.empty() ? TwoProcessors() : load.processors;
  std::vector<audio_test::CommandResult> runs(graphs.size());
  std::vector<std::string> commands;
  for (size_t i = 0; i < graphs.size(); ++i)
    commands.push_back(GraphCommand(*graphs[i].dir, graphs[i].graph, graphs[i].boards, seconds,
                                    Niced(processors, graphs[i].nice), &runs[i]));
  const pid_t stress = StartLoad(load, processors, seconds);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < graphs.size(); ++i)
    if (!commands[i].empty())
      threads.emplace_back(
          [&runs, &commands, i] { runs[i] = audio_test::RunCommand(commands[i]); });
  for (std::thread& thread : threads) thread.join();
  EndLoad(stress, runs.empty() ? "" : runs.back().output);
  return runs;
}

std::string Freezing(Stall stall) {
  if (!stall.freeze) return "";
  return "sh -c '\"$@\" & p=$!; sleep " + std::to_string(stall.afterSeconds) +
         "; kill -STOP $p; sleep " + std::to_string(stall.pauseSeconds) +
         "; kill -CONT $p; wait $p' freeze ";
}

std::vector<int64_t> CounterFrames(const std::string& wav) {
  std::ifstream in(wav, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto data =
      std::search(bytes.begin(), bytes.end(), std::begin("data"), std::end("data") - 1);
  std::vector<int64_t> frames;
  if (data == bytes.end()) return frames;
  for (size_t at = size_t(data - bytes.begin()) + 8; at + 4 <= bytes.size(); at += 4) {
    int16_t left, right;
    std::memcpy(&left, &bytes[at], 2);
    std::memcpy(&right, &bytes[at + 2], 2);
    frames.push_back(
        left == 0 && right == 0 ? -1 : int64_t(left + 16384) + (int64_t(right + 16384) << 15));
  }
  return frames;
}

int CapturedPictures(const std::string& output) { return PictureCounts(output).first; }

int DroppedPictures(const std::string& output) { return PictureCounts(output).second; }

void PrintTo(const MarkedCase& c, std::ostream* out) { *out << c.graph; }

bool RepeatsDrops(const MarkedCase& c) { return !std::string(c.output).ends_with(".mp4"); }

void ExpectThePicturesOfTheRun(const MarkedCase& c, const Marks& marks, int captured, int periods) {
  if (RepeatsDrops(c)) {
    EXPECT_EQ(marks.pictures, periods) << "pictures in the file";
    return;
  }
  EXPECT_GE(marks.pictures, captured) << "pictures in the file";
  EXPECT_LE(marks.pictures, captured + 1) << "pictures in the file";
}

void ExpectTheSoundOfTheRun(const Marks& marks, int seconds) {
  // The MPEG audio coder's delay (481 samples: the offset an idle run's marks show) and its last
  // frame, padded (1152 samples), at the VCD's 44.1 kHz, the longest of the graphs'; and a time
  // stamp's rounding.
  constexpr double kPastTheRun = (481 + 1152) / 44100.0, kStampSeconds = 0.002;
  EXPECT_GE(marks.soundSeconds, seconds - kStampSeconds) << "the sound's time";
  EXPECT_LE(marks.soundSeconds, seconds + kPastTheRun + kStampSeconds) << "the sound's time";
}

Marks RunAndJudge(const MarkedCase& c, int seconds, Clock clock, Stall stall) {
  audio_test::TempDir dir;
  std::optional<ostest::FreezableDisk> disk;
  if (stall.frozenDisk && !disk.emplace(dir.Path("")).Ready()) {
    [] { GTEST_SKIP() << "no file system to freeze: mounting one takes root"; }();
    return {};
  }
  const std::string boards = std::string("model=") + c.model +
                             (clock == Clock::kFast ? ",clock=fast" : "") +
                             ",video=" + Media().clip + ",audio=" + Media().clicks;
  const bool stalls = stall.pauseSeconds > 0 && !stall.freeze && !disk;
  const auto start = std::chrono::steady_clock::now();
  const audio_test::CommandResult run =
      stalls ? RunStalled(dir, c, boards, seconds, stall)
      : disk ? RunFrozenDisk(dir, *disk, c, boards, seconds, stall)
      : stall.stress
          ? RunLoaded(dir, c.graph, boards, seconds, {{"--cpu", "2", "--io", "1"}, 0, ""})
      : clock == Clock::kFast && !stall.freeze
          ? RunCovering(dir, c.graph, boards, seconds, kCoveredPictures)
          : RunGraph(dir, c.graph, boards, seconds, Freezing(stall));
  // kr4host gives up a stop after 10 s, with exit 1; only a hang takes longer than this.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(seconds + kCoveringLimitSeconds + 30))
      << "the run did not end";
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string judged =
      dir.Path(stalls ? std::string("copy-") + c.output : std::string(c.output));
  const Marks marks = DecodedMarks(judged, dir.Path(""));
  const int captured = CapturedPictures(run.output), dropped = DroppedPictures(run.output);
  if (stall.pauseSeconds > 0 || stall.stress) {
    // The board's periods are a matter of its clock, however starved or stalled the host: each
    // one of the run is a picture captured or a drop counted, none twice, and the file holds
    // every one (a drop as a repeat where the graph's coder repeats) and the run's sound.
    const int periods = seconds * 25;
    EXPECT_EQ(captured + dropped, periods) << "every period captured or counted dropped\n"
                                           << run.output;
    ExpectThePicturesOfTheRun(c, marks, captured, periods);
    ExpectTheSoundOfTheRun(marks, seconds);
    std::printf(
        "%s: %d pictures captured or dropped of %d periods, %d in the file, %.3f s of "
        "sound\n",
        c.graph, captured + dropped, periods, marks.pictures, marks.soundSeconds);
    // Sound the run lost lies within it.
    if (const size_t said = run.output.find(" s of sound lost: "); said != std::string::npos) {
      EXPECT_LE(std::atof(run.output.c_str() + run.output.rfind(' ', said - 1) + 1),
                marks.soundSeconds)
          << run.output;
    }
    EXPECT_EQ(TimestampsOutOfOrder(judged), "") << "timestamps in order";
  }
  EXPECT_EQ(marks.pictures - marks.repeats, captured) << "every captured picture, once";
  EXPECT_LE(marks.repeats, dropped) << "a picture repeated only in a dropped one's place";

  EXPECT_GE(marks.white.size(), 2u) << "the run covers two marks at least";
  if (marks.white.empty()) return marks;
  // Pictures dropped at the start are repeated in their place, so a mark stays at its place.
  if (dropped == 0) {
    EXPECT_EQ(marks.white[0], 0) << "the first picture is the first mark";
  }
  EXPECT_EQ(marks.white[0] % (kMarkEvery * 25), 0) << "the first mark at its place";
  for (size_t i = 1; i < marks.white.size() && dropped == 0; ++i)
    EXPECT_EQ(marks.white[i] - marks.white[i - 1], kMarkEvery * 25) << "mark " << i;
  // A click nearer another mark than its own is no pair: its own was lost with sound the
  // board wrote over, which only a stalled or loaded run may do.
  std::vector<double> paired;
  for (double offset : marks.offsetsMs)
    if (std::abs(offset) < kMarkEvery * 1000 / 2.0) paired.push_back(offset);
  // Streamed, not joined with +: g++ 12 at -O3 warns (-Wrestrict) on the
  // inlined copy of a literal joined to a temporary string.
  std::ostringstream all;
  for (size_t i = 0; i < marks.white.size(); ++i)
    all << ' ' << marks.white[i] << ':' << marks.offsetsMs[i];
  if (stall.pauseSeconds == 0 && !stall.stress) {
    EXPECT_EQ(paired.size(), marks.white.size()) << "every mark has its click" << all.str();
  }
  if (paired.empty()) {
    ADD_FAILURE() << "no mark with its click" << all.str();
    return marks;
  }
  const auto [low, high] = std::minmax_element(paired.begin(), paired.end());
  EXPECT_LE(*high - *low, kToleranceMs) << "picture:offset (ms)" << all.str();
  std::printf(
      "%s: %d pictures captured, %d dropped; %d in the file, %d of them repeats; %zu "
      "marks, %zu with their click, offset first %.1f ms, last %.1f ms, spread %.1f ms\n",
      c.graph, captured, dropped, marks.pictures, marks.repeats, marks.white.size(), paired.size(),
      paired.front(), paired.back(), *high - *low);
  return marks;
}

}  // namespace chain_test
