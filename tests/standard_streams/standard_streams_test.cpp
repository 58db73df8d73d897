// Every tool with its standard output or error a pipe whose reader exits (before the run, or
// after the first line as `| head -1` does) and with its standard output on /dev/full: none dies
// by a signal; a run that lost words says so on the stream still open, last, with exit 1 (a
// refusal keeps its 2); a recording whose log reader went away finishes its files, as ffprobe
// counts their pictures and times their end; no input is changed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

extern char** environ;

namespace {

enum class Stream {
  kOutGone,  // standard output a pipe whose reader exited before the run
  kOutHead,  // standard output read by `head -1`: the first line, then the reader exits
  kErrGone,
  kErrHead,
  kOutFull,  // standard output on /dev/full
};

// What a run records, judged once it has ended.
enum class Recording {
  kNone,
  kVob,      // dvd.xml's program stream
  kWav,      // wav.xml's sound
  kMp4,      // kr4mab's MP4 of the clip
  kCapture,  // kr4mab's MP4 of its capture
};

struct StreamCase {
  std::string name;
  std::vector<std::string> args;  // the tool first; "{tmp}", "{media}" and "{lib}" filled in
  Stream stream;
  int status;
  Recording recording = Recording::kNone;
  std::vector<std::string> environment = {};  // "NAME=VALUE" sets, "NAME" unsets
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

constexpr int kSeconds = 3;                 // of each real-time recording
constexpr int kClipPictures = 25;           // in.y4m: a second at 25 a second
constexpr std::chrono::seconds kLimit{90};  // only a hang takes this long

bool ToStandardOutput(Stream stream) {
  return stream == Stream::kOutGone || stream == Stream::kOutHead || stream == Stream::kOutFull;
}

struct Ran {
  std::string command;
  int status = -1;   // the exit code; -1 when it did not exit
  int signal = 0;    // the signal that ended it
  std::string open;  // what the stream that stayed open holds
};

std::ostream& operator<<(std::ostream& os, const Ran& r) {
  return os << r.command << " (exit " << r.status << ", signal " << r.signal
            << ")\nthe open stream: " << r.open;
}

std::string Text(const std::filesystem::path& file) {
  const std::vector<std::uint8_t> bytes = testsupport::ReadAll(file);
  return {bytes.begin(), bytes.end()};
}

std::string Filled(std::string word, const std::map<std::string, std::string>& places) {
  for (const auto& [name, value] : places)
    for (size_t at; (at = word.find(name)) != std::string::npos;)
      word.replace(at, name.size(), value);
  return word;
}

// This process's environment with `changes` made: "NAME=VALUE" sets NAME, "NAME" unsets it.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool changed = false;
    for (const std::string& change : changes)
      changed = changed || change.substr(0, change.find('=')) == text.substr(0, text.find('='));
    if (!changed) entries.push_back(text);
  }
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos) entries.push_back(change);
  return entries;
}

// Runs the case's tool with the stream under test as the case says and the other one into
// `log`; a pipe's reader runs on a thread of its own while the tool runs.
Ran RunTool(const StreamCase& c, const std::map<std::string, std::string>& places,
            const std::string& log) {
  Ran ran;
  std::vector<std::string> words;
  for (const std::string& arg : c.args) {
    words.push_back(Filled(arg, places));
    ran.command += (ran.command.empty() ? "" : " ") + words.back();
  }
  std::string program = std::string(KR4_BIN_DIR) + "/" + words[0];
  std::vector<char*> argv{program.data()};
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(words[i].data());
  argv.push_back(nullptr);
  std::vector<std::string> changes = {"KR4_REGISTRY=" + places.at("{tmp}") + "/kr4.registry",
                                      "KR4_BOARDS", "KR4_CAPTURE_DEVICES", "KR4_DEBUG"};
  for (const std::string& change : c.environment) changes.push_back(Filled(change, places));
  std::vector<std::string> entries = ChangedEnvironment(changes);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const bool out = ToStandardOutput(c.stream);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, out ? STDERR_FILENO : STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int pipeEnds[2] = {-1, -1};
  if (c.stream == Stream::kOutFull) {
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
  } else if (pipe2(pipeEnds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&files, pipeEnds[1], out ? STDOUT_FILENO : STDERR_FILENO);
    if (c.stream == Stream::kOutGone || c.stream == Stream::kErrGone) {
      close(pipeEnds[0]);
      pipeEnds[0] = -1;
    }
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  if (pipeEnds[1] >= 0) close(pipeEnds[1]);
  std::thread reader;
  if (pipeEnds[0] >= 0) {
    // `head -1`: the first line (or nothing, if the run ends first), then gone.
    reader = std::thread([fd = pipeEnds[0]] {
      char byte = 0;
      while (read(fd, &byte, 1) == 1 && byte != '\n') {
      }
      close(fd);
    });
  }
  int status = 0;
  pid_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (pid > 0 && (ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (pid > 0 && ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ran.command += " (killed: it did not end in time)";
  } else if (ended == pid && WIFEXITED(status)) {
    ran.status = WEXITSTATUS(status);
  } else if (ended == pid && WIFSIGNALED(status)) {
    ran.signal = WTERMSIG(status);
  }
  if (reader.joinable()) reader.join();
  ran.open = Text(log);
  return ran;
}

// ffprobe's view of a file at its defaults: its duration, and its video stream's pictures
// counted by decoding (-1 without one).
struct Probed {
  double seconds = -1;
  int pictures = -1;
};

Probed Probe(const std::string& file) {
  const testsupport::ToolResult r = testsupport::Run(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames:format=duration -of default=noprint_wrappers=1 '" +
      file + "'");
  Probed probed;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("duration=", 0) == 0) probed.seconds = std::atof(line.c_str() + 9);
    if (line.rfind("nb_read_frames=", 0) == 0) probed.pictures = std::atoi(line.c_str() + 15);
  }
  return probed;
}

std::uint32_t Le32(const std::string& bytes, size_t at) {
  std::uint32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The pictures kr4mab's capture summary says were dropped (the sound lost may follow), or -1
// without one.
int SummaryDropped(const std::string& output) {
  const size_t counted = output.find(" pictures dropped");
  if (counted == std::string::npos) return -1;
  return std::atoi(output.c_str() + output.rfind(' ', counted - 1) + 1);
}

// The recording holds every picture of the run, and its last one ends where the run did.
void JudgeRecording(const StreamCase& c, const std::string& folder, const Ran& ran) {
  switch (c.recording) {
    case Recording::kNone:
      return;
    case Recording::kVob: {
      const Probed vob = Probe(folder + "/dvd.vob");
      EXPECT_EQ(vob.pictures, kSeconds * 25) << ran;
      EXPECT_NEAR(vob.seconds, kSeconds, 0.05) << ran;
      return;
    }
    case Recording::kWav: {
      const std::string wav = Text(folder + "/capture.wav");
      const size_t data = wav.find("data");
      ASSERT_NE(data, std::string::npos) << ran;
      EXPECT_EQ(Le32(wav, 4), wav.size() - 8) << "RIFF size\n" << ran;
      EXPECT_EQ(Le32(wav, data + 4), wav.size() - data - 8) << "data size\n" << ran;
      EXPECT_NEAR(Probe(folder + "/capture.wav").seconds, kSeconds, 0.03) << ran;
      return;
    }
    case Recording::kMp4: {
      const Probed mp4 = Probe(folder + "/o.mp4");
      EXPECT_EQ(mp4.pictures, kClipPictures) << ran;
      EXPECT_NEAR(mp4.seconds, kClipPictures / 25.0, 0.05) << ran;
      return;
    }
    case Recording::kCapture: {
      const Probed mp4 = Probe(folder + "/cap.mp4");
      const int dropped = SummaryDropped(ran.open);
      ASSERT_GE(dropped, 0) << ran;
      EXPECT_EQ(mp4.pictures + dropped, kSeconds * 25) << ran;
      if (dropped == 0) EXPECT_NEAR(mp4.seconds, kSeconds, 0.1) << ran;
      return;
    }
  }
}

class StandardStreams : public ::testing::TestWithParam<StreamCase> {
 protected:
  static void SetUpTestSuite() {
    media_ = new testsupport::TempDir;
    const std::string dir = media_->Path().string();
    const std::string pictures = "-f lavfi -i testsrc=size=176x144:rate=25 -t 1 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 1 ";
    for (const auto& [arguments, file] : std::vector<std::pair<std::string, std::string>>{
             {pictures + "-pix_fmt yuv420p", "in.y4m"},
             {pictures + "-pix_fmt yuv422p", "in422.y4m"},
             {tone, "in.wav"},
             {pictures + "-c:v mpeg2video", "in.m2v"},
             {tone + "-c:a mp2", "in.mp2"},
             {pictures + tone + "-c:v mpeg2video -c:a mp2 -f vob", "in.vob"}})
      ASSERT_TRUE(testsupport::MadeByFfmpeg(arguments, dir + "/" + file)) << arguments;
    const testsupport::ToolResult registered = testsupport::Registered(
        dir + "/kr4.registry", {"libkr4host_objects.so", "libKR4Control.so", "libCorvanet.so"});
    ASSERT_EQ(registered.status, 0) << registered.output;
    digests_ = new std::map<std::string, size_t>(Digests());
  }
  static void TearDownTestSuite() {
    delete digests_;
    delete media_;
    digests_ = nullptr;
    media_ = nullptr;
  }

  // Each input file's bytes, hashed.
  static std::map<std::string, size_t> Digests() {
    std::map<std::string, size_t> digests;
    for (const auto& entry : std::filesystem::directory_iterator(media_->Path()))
      digests[entry.path().filename().string()] = std::hash<std::string>{}(Text(entry.path()));
    return digests;
  }

  // The case's own registry and example graphs, their outputs in its folder.
  void SetUp() override {
    std::filesystem::copy_file(media_->Path() / "kr4.registry", folder_ / "kr4.registry");
    for (const char* name : {"dvd.xml", "wav.xml"})
      std::ofstream(folder_ / name) << testsupport::ExampleGraphIn(name, folder_.Path());
  }

  static testsupport::TempDir* media_;
  static std::map<std::string, size_t>* digests_;
  testsupport::TempDir folder_, logs_;
};
testsupport::TempDir* StandardStreams::media_ = nullptr;
std::map<std::string, size_t>* StandardStreams::digests_ = nullptr;

TEST_P(StandardStreams, NoSignalDeathAndTheLossSaid) {
  const StreamCase& c = GetParam();
  const Ran ran = RunTool(c,
                          {{"{tmp}", folder_.Path().string()},
                           {"{media}", media_->Path().string()},
                           {"{lib}", KR4_LIB_DIR}},
                          (logs_ / "open.txt").string());
  EXPECT_EQ(ran.signal, 0) << ran;
  EXPECT_EQ(ran.status, c.status) << ran;
  const bool out = ToStandardOutput(c.stream);
  const std::string said = c.args[0] + ": cannot write standard " + (out ? "output" : "error") +
                           ": " + std::strerror(c.stream == Stream::kOutFull ? ENOSPC : EPIPE) +
                           "\n";
  // Said once, last (after any progress or warning); a refusal whose line was lost says nothing
  // else.
  EXPECT_TRUE(ran.open.ends_with(said)) << ran;
  EXPECT_EQ(ran.open.find(said), ran.open.size() - said.size()) << ran;
  if (c.status == 2) EXPECT_EQ(ran.open, said) << ran;
  JudgeRecording(c, folder_.Path().string(), ran);
  EXPECT_EQ(Digests(), *digests_) << "an input was changed by " << ran;
}

// What each tool does to completion, its summary or listing on standard output.
struct OneShot {
  const char* name;
  std::vector<std::string> args;
  Recording recording = Recording::kNone;
};
const OneShot kOneShots[] = {
    {"kdec", {"kdec", "{media}/in.m2v", "{tmp}/o.y4m"}},
    {"kr4venc", {"kr4venc", "{media}/in.y4m", "{tmp}/o.m2v"}},
    {"kconv", {"kconv", "-t", "yv12", "{media}/in.y4m", "{tmp}/o.y4m"}},
    {"kr4audenc", {"kr4audenc", "--format", "mp2", "{media}/in.wav", "{tmp}/o.mp2"}},
    {"kr4ac3enc", {"kr4ac3enc", "{media}/in.wav", "{tmp}/o.ac3"}},
    {"kr4mux", {"kr4mux", "--kind", "dvd", "{media}/in.m2v", "{media}/in.mp2", "{tmp}/o.vob"}},
    {"kr4grab", {"kr4grab", "--size", "64x48", "{media}/in422.y4m", "{tmp}/g%0.bmp"}},
    {"kr4client", {"kr4client", "--frames", "10", "{tmp}/c.y4m", "{tmp}/c.wav"}},
    {"kr4mab",
     {"kr4mab", "--video", "{media}/in.y4m", "--audio", "{media}/in.wav", "--mp4", "{tmp}/o.mp4"},
     Recording::kMp4},
    {"kr4host_params", {"kr4host", "params", "KR4.AudioEncoder"}},
    {"splitter_dump", {"splitter_dump", "{media}/in.vob", "{tmp}/sd"}},
    {"mpegscan", {"mpegscan", "{media}/in.m2v"}},
    {"kr4selfcheck", {"kr4selfcheck"}},
    {"kr4reg", {"kr4reg", "{lib}/libCorvanet.so"}},
};

std::vector<StreamCase> Cases() {
  std::vector<StreamCase> cases;
  for (const OneShot& tool : kOneShots) {
    cases.push_back(
        {std::string(tool.name) + "_out_gone", tool.args, Stream::kOutGone, 1, tool.recording});
    cases.push_back(
        {std::string(tool.name) + "_out_full", tool.args, Stream::kOutFull, 1, tool.recording});
    // A refusal whose line is lost keeps its exit 2.
    cases.push_back({std::string(tool.name) + "_err_gone",
                     {tool.args[0], "--no-such-option"},
                     Stream::kErrGone,
                     2});
  }
  const std::string seconds = std::to_string(kSeconds);
  // A log reader that goes away costs no recording.
  cases.push_back({"kr4host_dvd_out_head",
                   {"kr4host", "run", "{tmp}/dvd.xml", "--seconds", seconds},
                   Stream::kOutHead,
                   1,
                   Recording::kVob});
  cases.push_back({"kr4host_wav_out_head",
                   {"kr4host", "run", "{tmp}/wav.xml", "--seconds", seconds},
                   Stream::kOutHead,
                   1,
                   Recording::kWav});
  // The component libraries' debug lines on a closed standard error.
  cases.push_back({"kr4host_dvd_debug_err_head",
                   {"kr4host", "run", "{tmp}/dvd.xml", "--seconds", seconds},
                   Stream::kErrHead,
                   1,
                   Recording::kVob,
                   {"KR4_DEBUG=1"}});
  // A capture's progress on a closed standard error.
  cases.push_back({"kr4mab_capture_err_head",
                   {"kr4mab", "--capture", "--seconds", seconds, "--mp4", "{tmp}/cap.mp4"},
                   Stream::kErrHead,
                   1,
                   Recording::kCapture});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tools, StandardStreams, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return info.param.name;
                         });

}  // namespace
