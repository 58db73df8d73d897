// Every tool that writes files, and kr4host's graphs, against each kind of output a user may
// name: a file another run holds, one of the run's own inputs (the tool's input, the simulated
// board's clip and sound, the registry), a FIFO nobody opens, a FIFO whose reader goes away, a
// socket and a full disk. Each is refused, or ends the run, with exit 1 or 2 and one line naming
// the file and the reason; no input of the run changes.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

enum class Kind { kHeld, kInput, kFifo, kFifoReaderGoes, kSocket, kFullDisk };

// A tool's run: its command, where "{o}" is the output under test ("{od}" its folder) and each
// input's placeholder stands for that input: a file of the media folder, or a copy of it at the
// output's place when the case names it as the output.
struct Tool {
  const char* name;
  std::string command;
  std::string output;  // the output's name in the case's folder
  std::vector<std::pair<std::string, std::string>> inputs;  // placeholder, media file
  std::vector<Kind> kinds;
  const char* graph = "";  // an example graph of kr4host whose output is "{o}"
  bool seeks = false;      // an MP4: a FIFO or a socket is refused as one it cannot seek in
};

struct Case {
  const Tool* tool;
  Kind kind;
  std::string input;  // the placeholder of the input named as the output (kInput)
};

// Each kind's name among the cases and what the tool's line says of it.
struct KindWords {
  const char* name;
  const char* reason;
};
const std::map<Kind, KindWords> kKindWords = {
    {Kind::kHeld, {"held", "another program is writing it"}},
    {Kind::kInput, {"input", "it is an input of this run"}},
    {Kind::kFifo, {"fifo_nobody_opens", "nothing reads it"}},
    {Kind::kFifoReaderGoes, {"fifo_reader_goes", "Broken pipe"}},
    {Kind::kSocket, {"socket", "No such device or address"}},
    {Kind::kFullDisk, {"full_disk", "No space left on device"}},
};

std::string CaseName(const Case& c) {
  std::string name = std::string(c.tool->name) + "_" + kKindWords.at(c.kind).name;
  for (char ch : c.input)
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name;
}
void PrintTo(const Case& c, std::ostream* os) { *os << CaseName(c); }

// What the line says: an MP4 in a FIFO or a socket is refused before anything is written.
std::string Reason(const Case& c) {
  const bool unseekable =
      c.kind == Kind::kFifo || c.kind == Kind::kFifoReaderGoes || c.kind == Kind::kSocket;
  if (c.tool->seeks && unseekable) return "an MP4 output must be a file it can seek in";
  return kKindWords.at(c.kind).reason;
}

void Replace(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
}

std::string Text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file's size and last change: what a write over it would move.
std::pair<std::uintmax_t, fs::file_time_type> Version(const fs::path& path) {
  return {fs::file_size(path), fs::last_write_time(path)};
}

// A FIFO's reader that takes the first byte written and goes away; the pipe holds one page, so
// that a writer meets the closed end while it still has data.
class GoingReader {
 public:
  explicit GoingReader(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    fcntl(fd_, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this] {
      pollfd readable{fd_, POLLIN, 0};
      while (!done_ && poll(&readable, 1, 20) <= 0) {
      }
      char byte = 0;
      [[maybe_unused]] const ssize_t taken = read(fd_, &byte, 1);
      close(fd_);
    });
  }
  ~GoingReader() {
    done_ = true;
    thread_.join();
  }

 private:
  int fd_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The media every case reads, made once, and the registry of the libraries kr4host uses.
class ToolOutputs : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    media_ = new testsupport::TempDir;
    const std::string dir = media_->Path().string();
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 2 ";
    for (const auto& [arguments, file] : std::vector<std::pair<std::string, std::string>>{
             {"-f lavfi -i testsrc=size=720x576:rate=25 -t 1 -pix_fmt yuv422p", "board.y4m"},
             {"-f lavfi -i testsrc=size=720x576:rate=25 -t 1 -pix_fmt yuv420p", "capture.y4m"},
             {"-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -pix_fmt yuv420p", "clip.y4m"},
             {tone, "sound.wav"},
             {"-f lavfi -i testsrc=size=720x576:rate=25 -t 2 -c:v mpeg2video -b:v 8M -f "
              "mpeg2video",
              "video.m2v"},
             {tone + "-c:a mp2 -b:a 192k", "audio.mp2"}})
      ASSERT_TRUE(testsupport::MadeByFfmpeg(arguments, dir + "/" + file)) << arguments;
    const testsupport::ToolResult registered =
        testsupport::RegisterHostLibraries(dir + "/kr4.registry");
    ASSERT_EQ(registered.status, 0) << registered.output;
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  static testsupport::TempDir* media_;
  testsupport::TempDir work_, outputs_;
};
testsupport::TempDir* ToolOutputs::media_ = nullptr;

TEST_P(ToolOutputs, RefusedOrEndedWithOneLineAndNoInputChanged) {
  const Case& c = GetParam();
  const Tool& tool = *c.tool;
  const fs::path media = media_->Path(), out = outputs_.Path();
  std::unique_ptr<testsupport::FullDisk> disk;
  if (c.kind == Kind::kFullDisk) {
    disk = std::make_unique<testsupport::FullDisk>(out.string());
    if (!disk->Ready()) GTEST_SKIP() << "needs root to mount a small file system";
  }
  // The inputs, each from the media folder but the one named as the output, a copy in the case's
  // folder.
  std::map<std::string, fs::path> inputs;
  for (const auto& [placeholder, file] : tool.inputs) inputs[placeholder] = media / file;
  const fs::path output = out / tool.output;
  if (c.kind == Kind::kInput) {
    fs::copy_file(inputs[c.input], output);
    inputs[c.input] = output;
  }
  std::string command = "cd '" + work_.Path().string() + "' && " + tool.command;
  for (const auto& [placeholder, path] : inputs) Replace(command, placeholder, path.string());
  Replace(command, "{o}", output.string());
  Replace(command, "{od}", out.string());
  if (*tool.graph) {
    std::string graph = Text(std::string(KR4_SOURCE_DIR) + "/host/examples/" + tool.graph);
    const size_t text = graph.find("Text=\"") + 6;
    graph.replace(text, graph.find('"', text) - text, output.string());
    std::ofstream(work_ / tool.graph) << graph;
  }
  std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> before;
  for (const auto& [placeholder, path] : inputs) before[path] = Version(path);

  int held = -1, listening = -1;
  std::unique_ptr<GoingReader> reader;
  switch (c.kind) {
    case Kind::kHeld:
      held = open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_EQ(write(held, "held", 4), 4);
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
      break;
    case Kind::kFifo:
      ASSERT_EQ(mkfifo(output.c_str(), 0644), 0);
      break;
    case Kind::kFifoReaderGoes:
      ASSERT_EQ(mkfifo(output.c_str(), 0644), 0);
      reader = std::make_unique<GoingReader>(output.string());
      break;
    case Kind::kSocket: {
      listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(output.string().size(), sizeof address.sun_path);
      output.string().copy(address.sun_path, sizeof address.sun_path - 1);
      ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(listen(listening, 1), 0);
      break;
    }
    case Kind::kFullDisk:
      disk->Fill();
      break;
    case Kind::kInput:
      break;
  }
  // Only a hang reaches the limit.
  const testsupport::ToolResult run =
      testsupport::Run("timeout -k 5 100 sh -c \"" + command + "\" 2>&1");
  reader.reset();
  if (listening >= 0) close(listening);

  const int code = testsupport::ExitCode(run);
  EXPECT_TRUE(code == 1 || code == 2) << "exit " << code << ":\n" << run.output;
  const std::string reason = Reason(c);
  std::istringstream lines(run.output);
  std::vector<std::string> saying;
  for (std::string line; std::getline(lines, line);)
    if (line.find(reason) != std::string::npos) saying.push_back(line);
  ASSERT_EQ(saying.size(), 1u) << reason << ":\n" << run.output;
  EXPECT_NE(saying[0].find(output.filename().string()), std::string::npos) << saying[0];
  if (held >= 0) {
    EXPECT_EQ(Text(output), "held");
    close(held);
  }
  for (const auto& [path, version] : before) EXPECT_EQ(Version(path), version) << path;
}

const std::vector<Kind> kEveryKind = {Kind::kHeld, Kind::kFifo, Kind::kFifoReaderGoes,
                                      Kind::kSocket, Kind::kFullDisk};
// An MP4 on a full disk, and an SDP file that cannot be written, are kr4mab's own session's
// matters, tried in its own tests.
const std::vector<Kind> kMp4Kinds = {Kind::kHeld, Kind::kFifo, Kind::kFifoReaderGoes,
                                     Kind::kSocket};

const std::string kRegistry = "KR4_REGISTRY={reg} ";
const std::string kBoard = "KR4_BOARDS=video={clip},audio={sound} ";
const std::vector<std::pair<std::string, std::string>> kBoardInputs = {
    {"{clip}", "board.y4m"}, {"{sound}", "sound.wav"}, {"{reg}", "kr4.registry"}};
const std::string kCapture = "KR4_CAPTURE_DEVICES='video=Camera|{clip};audio=Microphone|{sound}' ";
const std::vector<std::pair<std::string, std::string>> kCaptureInputs = {{"{clip}", "capture.y4m"},
                                                                         {"{sound}", "sound.wav"}};
const std::vector<std::pair<std::string, std::string>> kClipInputs = {{"{clip}", "clip.y4m"},
                                                                      {"{sound}", "sound.wav"}};
const std::string kBin = std::string(KR4_BIN_DIR) + "/";

const Tool kGraphs[] = {
    {"kr4host_dvd", kRegistry + kBoard + kBin + "kr4host run dvd.xml --seconds 2", "out.vob",
     kBoardInputs, kEveryKind, "dvd.xml"},
    {"kr4host_wav", kRegistry + kBoard + kBin + "kr4host run wav.xml --seconds 2", "out.wav",
     kBoardInputs, kEveryKind, "wav.xml"},
    {"kr4client",
     kBoard + kBin + "kr4client --frames 25 {o} sound_out.wav",
     "out.y4m",
     {{"{clip}", "board.y4m"}, {"{sound}", "sound.wav"}},
     kEveryKind},
};

const Tool kMab[] = {
    {"kr4mab_file_mp4", kBin + "kr4mab --video {clip} --audio {sound} --mp4 {o}", "out.mp4",
     kClipInputs, kMp4Kinds, "", true},
    {"kr4mab_capture_mp4", kCapture + kBin + "kr4mab --capture --seconds 2 --mp4 {o}", "out.mp4",
     kCaptureInputs, kMp4Kinds, "", true},
};

const Tool kTools[] = {
    {"kr4mux",
     kBin + "kr4mux --kind dvd {video} {audio} {o}",
     "out.vob",
     {{"{video}", "video.m2v"}, {"{audio}", "audio.mp2"}},
     kEveryKind},
    {"kr4grab",
     kRegistry + kBin + "kr4grab --every 1000 {clip} {o}",
     "still.bmp",
     {{"{clip}", "board.y4m"}, {"{reg}", "kr4.registry"}},
     kEveryKind},
    {"kdec", kBin + "kdec {video} {o}", "out.y4m", {{"{video}", "video.m2v"}}, kEveryKind},
    {"kr4venc", kBin + "kr4venc {clip} {o}", "out.m2v", {{"{clip}", "clip.y4m"}}, kEveryKind},
    {"kconv", kBin + "kconv -t yv12 {clip} {o}", "out.y4m", {{"{clip}", "clip.y4m"}}, kEveryKind},
    {"kr4audenc",
     kBin + "kr4audenc --format mp2 {sound} {o}",
     "out.mp2",
     {{"{sound}", "sound.wav"}},
     kEveryKind},
    {"kr4ac3enc",
     kBin + "kr4ac3enc {sound} {o}",
     "out.ac3",
     {{"{sound}", "sound.wav"}},
     kEveryKind},
    {"splitter_dump",
     kBin + "splitter_dump {audio} {od}",
     "1-audio.bin",
     {{"{audio}", "audio.mp2"}},
     kEveryKind},
};

// Each tool against each of its kinds, and against each of its inputs named as its output.
template <size_t N>
std::vector<Case> Cases(const Tool (&tools)[N]) {
  std::vector<Case> cases;
  for (const Tool& tool : tools) {
    for (const Kind kind : tool.kinds) cases.push_back({&tool, kind, ""});
    for (const auto& [placeholder, file] : tool.inputs)
      cases.push_back({&tool, Kind::kInput, placeholder});
  }
  return cases;
}

std::string Named(const ::testing::TestParamInfo<Case>& info) { return CaseName(info.param); }

INSTANTIATE_TEST_SUITE_P(Graphs, ToolOutputs, ::testing::ValuesIn(Cases(kGraphs)), Named);
INSTANTIATE_TEST_SUITE_P(Mab, ToolOutputs, ::testing::ValuesIn(Cases(kMab)), Named);
INSTANTIATE_TEST_SUITE_P(Tools, ToolOutputs, ::testing::ValuesIn(Cases(kTools)), Named);

}  // namespace
