// The component with the real MPEG-4 engine: the example graph run by kr4host on the
// simulated board, recording and broadcasting at once with ffmpeg receiving from the SDP
// file, and a stop in the middle of encoding that leaves a complete file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "quintaloom/tests/quint_fixture.h"

namespace {

using audio_test::CommandResult;
using audio_test::RunCommand;

std::string Probe(const std::string& file, const char* stream, const char* entry) {
  const CommandResult r =
      RunCommand(std::string("ffprobe -v error -count_frames -select_streams ") + stream +
                 " -show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + file + "'");
  return r.exitCode == 0 ? r.output.substr(0, r.output.find('\n')) : "";
}

std::string DecodeErrors(const std::string& file) {
  const CommandResult r = RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1");
  return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// The example graph's text, and the environment of a kr4host run in dir with the board's
// and this component's libraries registered.
std::string ExampleGraph() {
  std::ifstream in(std::string(KR4_SOURCE_DIR) + "/examples/mpeg4.xml");
  std::ostringstream read;
  read << in.rdbuf();
  return read.str();
}

std::string RegisteredEnvironment(const audio_test::TempDir& dir) {
  const std::string env =
      "KR4_REGISTRY='" + dir.Path("registry") + "' KR4_LOG_DIR='" + dir.Path("") + "' ";
  const CommandResult registered =
      RunCommand(env + KR4_BIN_DIR "/kr4reg " KR4_LIB_DIR "/libkr4host_objects.so " KR4_LIB_DIR
                                   "/libKR4Control.so " KR4_LIB_DIR "/libQuintaloom.so");
  EXPECT_EQ(registered.exitCode, 0) << registered.output;
  return env;
}

// The run lasts until ffmpeg has received its pictures, however late a loaded machine lets
// it join the broadcast: then kr4host is interrupted, which stops the chain as its end does.
TEST(QuintChain, RecordsFromTheBoardWhileFfmpegReceivesTheBroadcast) {
  audio_test::TempDir dir;
  const std::string env = RegisteredEnvironment(dir);
  std::string graph = ExampleGraph();
  const int port = 20000 + 2 * int(getpid() % 10000);
  Replace(graph, "\"Enable Broadcast\" Current=\"0\"", "\"Enable Broadcast\" Current=\"1\"");
  Replace(graph, "\"IP Port\" Current=\"7000\"",
          "\"IP Port\" Current=\"" + std::to_string(port) + "\"");
  std::ofstream(dir.Path("mpeg4.xml")) << graph;

  CommandResult run{};
  std::thread host([&] {
    run = RunCommand("cd '" + dir.Path("") + "' && echo $$ > kr4host.pid && exec env " + env +
                     KR4_BIN_DIR "/kr4host run mpeg4.xml --seconds 600");
  });
  const std::string sdp = dir.Path("capture.m4q");
  // Limits only a hang reaches: kr4host writes the file as the engine starts.
  for (int i = 0; i < 2400 && !std::filesystem::exists(sdp); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const CommandResult received =
      RunCommand("timeout 300 ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i '" +
                 sdp + "' -frames:v 25 -c copy -y '" + dir.Path("received.mkv") + "'");
  pid_t pid = 0;
  std::ifstream(dir.Path("kr4host.pid")) >> pid;
  ASSERT_GT(pid, 0);
  kill(pid, SIGINT);
  host.join();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("kr4host: stopped by SIGINT"), std::string::npos) << run.output;
  EXPECT_EQ(received.exitCode, 0) << received.output;
  EXPECT_EQ(Probe(dir.Path("received.mkv"), "v:0", "nb_read_frames"), "25");
  EXPECT_GT(std::atoi(Probe(dir.Path("received.mkv"), "a:0", "nb_read_frames").c_str()), 0);

  const std::string file = dir.Path("capture.mp4");
  EXPECT_EQ(Probe(file, "v:0", "codec_name"), "mpeg4");
  EXPECT_EQ(Probe(file, "v:0", "width") + "x" + Probe(file, "v:0", "height"), "352x288");
  EXPECT_EQ(Probe(file, "a:0", "codec_name"), "aac");
  // A live encoder on a loaded machine drops what it cannot code in time: the file holds at
  // most the pictures kr4host counted captured (and the last once more when the board dropped
  // the run's last periods: it holds their place), at least the 25 the receiver got of the same
  // coding, and its time is at least its frames'.
  const std::string counted = "; pictures ";
  const size_t report = run.output.rfind(counted);
  ASSERT_NE(report, std::string::npos) << run.output;
  const int captured = std::atoi(run.output.c_str() + report + counted.size());
  const int frames = std::atoi(Probe(file, "v:0", "nb_read_frames").c_str());
  EXPECT_GE(frames, 25);
  EXPECT_LE(frames, captured + 1) << run.output;
  const double seconds = std::atof(Probe(file, "v:0", "duration").c_str());
  EXPECT_GE(seconds, frames / 25.0 - 0.2);
  const size_t ran = run.output.find("kr4host: ran ");
  ASSERT_NE(ran, std::string::npos) << run.output;
  EXPECT_LE(seconds, std::atof(run.output.c_str() + ran + 13) + 0.6) << run.output;
  EXPECT_EQ(DecodeErrors(file), "");
}

// A file the engine cannot write fails the run with one line naming the component, the file and
// the system's reason, as the other chains' writers do: at the start (a missing or read-only
// folder) or once the first bytes fail to reach it (a full disk). Root, whom a folder's mode
// does not stop, gets a read-only mount over the folder in a mount namespace of the run's own.
TEST(QuintChain, AFileThatCannotBeWrittenFailsTheRunNamingTheComponent) {
  audio_test::TempDir dir;
  const std::string env = RegisteredEnvironment(dir);
  const std::string readOnly = dir.Path("read-only");
  std::filesystem::create_directory(readOnly);
  std::filesystem::permissions(
      readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool root = geteuid() == 0;
  struct Failure {
    const char* name;
    std::string file;
    std::string reason;
    std::string wrap;  // runs kr4host
  };
  const Failure failures[] = {
      {"full disk", "/dev/full", "No space left on device", ""},
      {"missing folder", dir.Path("missing/capture.mp4"), "No such file or directory", ""},
      {"read-only folder", readOnly + "/capture.mp4",
       root ? "Read-only file system" : "Permission denied",
       root ? "unshare -m sh -c 'mount -t tmpfs -o ro tmpfs \"$0\" && exec \"$@\"' '" + readOnly +
                  "' "
            : ""},
  };
  for (const Failure& f : failures) {
    std::string graph = ExampleGraph();
    Replace(graph, "Text=\"capture.mp4\"", "Text=\"" + f.file + "\"");
    std::ofstream(dir.Path("mpeg4.xml")) << graph;
    const CommandResult run = RunCommand("cd '" + dir.Path("") + "' && " + env + f.wrap +
                                         KR4_BIN_DIR "/kr4host run mpeg4.xml --seconds 10");
    EXPECT_EQ(run.exitCode, 1) << f.name << ": " << run.output;
    EXPECT_NE(run.output.find("kr4host: mpeg4.xml: component 'mpeg4': cannot write " + f.file +
                              ": " + f.reason),
              std::string::npos)
        << f.name << ": " << run.output;
    EXPECT_EQ(run.output.find("kr4host: 5.0 s:"), std::string::npos)
        << f.name << ": the run went on: " << run.output;
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing")));
  EXPECT_FALSE(std::filesystem::exists(readOnly + "/capture.mp4"));
}

// A recording engine is not what this test wants: the fixture's component with the real one.
class QuintEngine : public QuintTest {};

TEST_F(QuintEngine, StopDuringEncodingLeavesACompleteFile) {
  audio_test::TempDir dir;
  setenv("KR4_LOG_DIR", dir.Path("").c_str(), 1);
  Q().UseEngine(quint::kMabEngine);
  Component()->Initialize(nullptr);
  SetInt(u"Audio Bitrate", 128000);
  SetInt(u"Video Bitrate", 400000);
  SetText(u"Path", dir.Path("stop.mp4"));
  StartWithFormats();
  for (int frame = 1; frame <= 40; ++frame) {
    Video(frame);
    Audio(frame);
  }
  ASSERT_EQ(Component()->Stop(0, nullptr), S_OK);
  const std::string file = dir.Path("stop.mp4");
  EXPECT_EQ(Probe(file, "v:0", "codec_name"), "mpeg4");
  EXPECT_EQ(Probe(file, "a:0", "codec_name"), "aac");
  EXPECT_GT(std::atoi(Probe(file, "v:0", "nb_read_frames").c_str()), 0);
  EXPECT_EQ(DecodeErrors(file), "");
}

}  // namespace
