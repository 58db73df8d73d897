// Each example graph run by kr4host on the simulated board in real time: the
// run ends well and ffprobe finds the streams the graph promises.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/chain/chain_judges.h"
#include "tests/chain/marked_capture.h"

namespace {

using audio_test::CommandResult;
using audio_test::RunCommand;
using chain_test::StreamValue;

struct ExampleCase {
  const char* name;
  const char* output;      // the file the graph's writer names
  const char* videoCodec;  // null for sound alone
  int width;
  const char* audioCodec;
  const char* sampleRate;
};

void PrintTo(const ExampleCase& c, std::ostream* out) { *out << c.name; }

class ExampleGraph : public ::testing::TestWithParam<ExampleCase> {
 protected:
  void SetUp() override { Register(""); }
  // The libraries of the examples beyond the capture-to-MPEG ones.
  void RegisterTheOtherExamples() { Register(" libKr4t9.so libQuintaloom.so"); }
  // The capture-to-MPEG examples' libraries and `others`.
  void Register(const std::string& others) {
    const CommandResult registered = chain_test::RegisterOnce(
        dir_.Path("registry"), "libkr4host_objects.so libKR4Control.so libCorvanet.so" + others);
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
  }
  // Runs a copy of the example in the test's folder, where its writer's file
  // lands, with `change.first` replaced by `change.second`.
  CommandResult Run(const std::string& graph, const char* seconds,
                    const std::pair<std::string, std::string>& change = {}) {
    Copy(graph, change);
    return RunCommand("cd '" + dir_.Path("") + "' && " + env_ + KR4_BIN_DIR "/kr4host run " +
                      graph + " --seconds " + seconds);
  }
  void Copy(const std::string& graph, const std::pair<std::string, std::string>& change = {},
            const std::string& folder = "host/examples", const std::string& as = "") {
    std::ifstream in(std::string(KR4_SOURCE_DIR) + "/" + folder + "/" + graph);
    std::ostringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    if (!change.first.empty()) {
      const size_t at = text.find(change.first);
      EXPECT_NE(at, std::string::npos) << change.first;
      if (at != std::string::npos) text.replace(at, change.first.size(), change.second);
    }
    std::ofstream(dir_.Path(as.empty() ? graph : as)) << text;
  }

  audio_test::TempDir dir_;
  std::string env_ = "KR4_REGISTRY='" + dir_.Path("registry") + "' ";
};

TEST_P(ExampleGraph, RunsOnTheBoardAndWritesTheStreamsItDescribes) {
  const ExampleCase& c = GetParam();
  const CommandResult run = Run(std::string(c.name) + ".xml", "2");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("kr4host: ran "), std::string::npos) << run.output;
  const std::string file = dir_.Path(c.output);
  if (c.videoCodec) {
    EXPECT_EQ(StreamValue(file, "v", "codec_name"), c.videoCodec);
    EXPECT_EQ(StreamValue(file, "v", "width"), std::to_string(c.width));
    EXPECT_GT(std::stoi("0" + StreamValue(file, "v", "nb_read_frames")), 0);
  }
  EXPECT_EQ(StreamValue(file, "a", "codec_name"), c.audioCodec);
  EXPECT_EQ(StreamValue(file, "a", "sample_rate"), c.sampleRate);
  EXPECT_EQ(chain_test::DecodeErrors(file), "");
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleGraph,
    ::testing::Values(ExampleCase{"dvd", "dvd.vob", "mpeg2video", 720, "mp2", "48000"},
                      ExampleCase{"svcd", "svcd.mpg", "mpeg2video", 480, "mp2", "44100"},
                      ExampleCase{"vcd", "vcd.mpg", "mpeg1video", 352, "mp2", "44100"},
                      ExampleCase{"mpeg1", "mpeg1.mpg", "mpeg1video", 352, "mp2", "48000"},
                      ExampleCase{"ts", "capture.ts", "mpeg2video", 720, "mp2", "48000"},
                      ExampleCase{"wav", "capture.wav", nullptr, 0, "pcm_s16le", "48000"}),
    [](const auto& info) { return std::string(info.param.name); });

// On the fast clock the board runs at the chain's pace, not the frame rate: the
// DVD stream it makes decodes cleanly and its sound lasts as long as its pictures.
TEST_F(ExampleGraph, DvdOnTheFastClockKeepsSoundWithThePictures) {
  env_ += "KR4_BOARDS=clock=fast ";
  const CommandResult run = Run("dvd.xml", "2");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string file = dir_.Path("dvd.vob");
  const int pictures = std::stoi("0" + StreamValue(file, "v", "nb_read_frames"));
  const int soundFrames = std::stoi("0" + StreamValue(file, "a", "nb_read_frames"));
  EXPECT_GT(pictures, 0);
  EXPECT_NEAR(pictures * 0.040, soundFrames * 0.024, 0.1) << pictures << " pictures";
  EXPECT_EQ(chain_test::DecodeErrors(file), "");
}

// A component that cannot work fails the run with one line naming it and its
// message: a writer whose folder is missing, a multiplexer that refuses a stream,
// a video encoder whose settings break its form's rules.
TEST_F(ExampleGraph, AFailingComponentFailsTheRunNamingItself) {
  const std::string missing = dir_.Path("missing/dvd.vob");
  struct Failure {
    const char* graph;
    std::pair<std::string, std::string> change;
    std::string line;
  };
  const Failure failures[] = {
      {"dvd.xml",
       {"Text=\"dvd.vob\"", "Text=\"" + missing + "\""},
       "kr4host: dvd.xml: component 'writer': cannot write " + missing +
           ": No such file or directory"},
      {"dvd.xml",
       {"<Property Name=\"Encoder\" Current=\"1\"/>", "<Property Name=\"Encoder\" Current=\"3\"/>"},
       "kr4host: dvd.xml: component 'mux': Start failed"},
      {"svcd.xml",
       {"<Property Name=\"Bitrate Control\" Current=\"1\"/>",
        "<Property Name=\"Bitrate Control\" Current=\"0\"/>"},
       "kr4host: svcd.xml: component 'video': Start failed"},
  };
  for (const Failure& f : failures) {
    const CommandResult run = Run(f.graph, "10", f.change);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(f.line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("kr4host: 1.0 s:"), std::string::npos)
        << "the run went on: " << run.output;
  }
}

// A connection naming a stream that its component does not have is refused before the
// run, with a line naming it, for every kind of component the example graphs hold; the
// file is left as it was.
TEST_F(ExampleGraph, AConnectionToAStreamTheComponentDoesNotHaveIsRefused) {
  RegisterTheOtherExamples();
  struct Bad {
    const char* folder;
    const char* graph;
    const char* from;
    int output;  // the example's connection
    const char* to;
    int input;
    int badOutput;  // the same connection with these streams
    int badInput;
  };
  const Bad cases[] = {
      {"host/examples", "dvd.xml", "board", 2, "audio", 0, 1, 0},  // the device control
      {"host/examples", "dvd.xml", "board", 2, "audio", 0, 3, 0},
      {"host/examples", "dvd.xml", "board", 2, "audio", 0, 5, 0},
      {"host/examples", "dvd.xml", "board", 2, "audio", 0, 8, 0},
      {"host/examples", "dvd.xml", "board", 2, "audio", 0, 99, 0},
      {"host/examples", "dvd.xml", "board", 2, "audio", 0, 100000, 0},
      {"host/examples", "dvd.xml", "board", 0, "video", 0, 0, 1},  // the video encoder
      {"host/examples", "dvd.xml", "video", 0, "mux", 0, 1, 0},
      {"host/examples", "dvd.xml", "board", 2, "audio", 0, 2, 2},  // the audio encoder
      {"host/examples", "dvd.xml", "audio", 0, "mux", 1, 4, 1},
      {"host/examples", "dvd.xml", "audio", 0, "mux", 1, 0, 2},  // the multiplexer
      {"host/examples", "dvd.xml", "audio", 0, "mux", 1, 0, 7},
      {"host/examples", "dvd.xml", "mux", 0, "writer", 0, 1, 0},
      {"host/examples", "dvd.xml", "mux", 0, "writer", 0, 0, 1},  // the file writer
      {"host/examples", "ts.xml", "audio", 0, "mux", 1, 0, 2},    // the transport mux
      {"host/examples", "ts.xml", "mux", 0, "writer", 0, 2, 0},
      {"examples", "variant-dvd.xml", "board", 2, "audio", 0, 3, 0},  // the variant's
      {"examples", "variant-dvd.xml", "board", 0, "video", 0, 0, 3},
      {"examples", "variant-dvd.xml", "video", 0, "mux", 0, 0, 5},
      {"examples", "variant-dvd.xml", "mux", 0, "writer", 0, 0, 2},
      {"examples", "mpeg4.xml", "board", 2, "mpeg4", 1, 2, 2},  // the MPEG-4 component
      {"examples", "mpeg4.xml", "board", 0, "mpeg4", 0, 7, 3},
      {"examples", "preview.xml", "board", 0, "preview", 0, 0, 1},  // the video render
  };
  const auto connection = [](const Bad& c, int output, int input) {
    return std::string("<Connection From=\"") + c.from + "\" Output=\"" + std::to_string(output) +
           "\" To=\"" + c.to + "\" Input=\"" + std::to_string(input) + "\"/>";
  };
  // Each case in a copy of its own; the runs, which mostly wait for the board to open, side by
  // side.
  std::ofstream runs(dir_.Path("runs"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Bad& c = cases[i];
    const std::string name = std::to_string(i) + "-" + c.graph, n = std::to_string(i);
    Copy(c.graph, {connection(c, c.output, c.input), connection(c, c.badOutput, c.badInput)},
         c.folder, name);
    runs << env_
         << "KR4_BOARDS=" << (std::string(c.graph) == "variant-dvd.xml" ? "model=kr4t9" : "")
         << " " KR4_BIN_DIR "/kr4host run " << name << " --seconds 1 >" << n
         << ".out 2>&1; echo $? >" << n << ".rc\n";
  }
  runs.close();
  const CommandResult ran =
      RunCommand("cd '" + dir_.Path("") + "' && xargs -d '\\n' -P 8 -I{} sh -c '{}' <runs");
  ASSERT_EQ(ran.exitCode, 0) << ran.output;
  const auto read = [this](const std::string& name) {
    std::ostringstream text;
    text << std::ifstream(dir_.Path(name)).rdbuf();
    return text.str();
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Bad& c = cases[i];
    const std::string name = std::to_string(i) + "-" + c.graph, n = std::to_string(i);
    const std::string bad = connection(c, c.badOutput, c.badInput);
    EXPECT_EQ(read(n + ".rc"), "2\n") << bad << ": " << read(n + ".out");
    EXPECT_EQ(read(n + ".out"), "kr4host: " + name + ": the Connection from '" + c.from +
                                    "' output " + std::to_string(c.badOutput) + " to '" + c.to +
                                    "' input " + std::to_string(c.badInput) +
                                    " names a stream that does not exist\n");
    EXPECT_NE(read(name).find(bad), std::string::npos) << "the file changed: " << bad;
  }
}

// A damaged graph never ends well without its file: every example with each of its
// connections removed in turn, and a writer whose file attribute is misspelt (so that it has
// no file name), either writes a file that plays or fails with one line naming a component.
TEST_F(ExampleGraph, ADamagedGraphWritesItsFileOrFailsNamingAComponent) {
  RegisterTheOtherExamples();
  struct Example {
    const char* folder;
    const char* graph;
    const char* output;  // the file its writer names, or null
  };
  const Example examples[] = {
      {"host/examples", "dvd.xml", "dvd.vob"},        {"host/examples", "svcd.xml", "svcd.mpg"},
      {"host/examples", "vcd.xml", "vcd.mpg"},        {"host/examples", "mpeg1.xml", "mpeg1.mpg"},
      {"host/examples", "ts.xml", "capture.ts"},      {"host/examples", "wav.xml", "capture.wav"},
      {"examples", "variant-dvd.xml", "variant.vob"}, {"examples", "mpeg4.xml", "capture.mp4"},
      {"examples", "preview.xml", nullptr},
  };
  struct Case {
    std::string name, output, removed;  // the copy, the file, the line taken out
  };
  std::vector<Case> cases;
  std::ofstream runs(dir_.Path("runs"));
  const auto add = [&](const Example& e, const std::string& from, const std::string& to) {
    const std::string name = std::to_string(cases.size()) + "-" + e.graph;
    Copy(e.graph, {from, to}, e.folder, name);
    // Each copy in a folder of its own, where its writer's file lands.
    const std::string folder = dir_.Path(name + ".d");
    std::filesystem::create_directory(folder);
    std::filesystem::rename(dir_.Path(name), folder + "/" + name);
    runs << "cd '" << folder << "' && " << env_
         << "KR4_BOARDS=" << (std::string(e.graph) == "variant-dvd.xml" ? "model=kr4t9" : "")
         << " " KR4_BIN_DIR "/kr4host run " << name << " --seconds 3 >out 2>&1; echo $? >rc\n";
    cases.push_back({name, e.output ? folder + "/" + e.output : "", from});
  };
  for (const Example& e : examples) {
    std::ifstream in(std::string(KR4_SOURCE_DIR) + "/" + e.folder + "/" + e.graph);
    for (std::string line; std::getline(in, line);)
      if (line.find("<Connection ") != std::string::npos) add(e, line + "\n", "");
  }
  add(examples[3], "Text=\"mpeg1.mpg\"", "Texu=\"mpeg1.mpg\"");
  runs.close();
  ASSERT_EQ(RunCommand("xargs -d '\\n' -P 8 -I{} sh -c '{}' <" + dir_.Path("runs")).exitCode, 0);
  for (const Case& c : cases) {
    const std::string folder = dir_.Path(c.name + ".d") + "/";
    std::ostringstream rc, out;
    rc << std::ifstream(folder + "rc").rdbuf();
    out << std::ifstream(folder + "out").rdbuf();
    const std::string said = out.str(), context = c.name + " without " + c.removed + ": " + said;
    if (rc.str() == "0\n") {
      ASSERT_FALSE(c.output.empty()) << context;
      ASSERT_TRUE(std::filesystem::exists(c.output)) << context;
      EXPECT_EQ(chain_test::DecodeErrors(c.output), "") << context;
      continue;
    }
    // One line names the graph and a component; the rest is the run's progress, its ledger
    // ("ran ...", what its file holds, what the file lacks) and what it lost: on a loaded machine
    // pictures and sound; a multiplexer that waited for the stream the removed line fed dropped
    // what its rings could not hold, or says what it never began to multiplex.
    const std::string prefix = "kr4host: " + c.name + ": ";
    size_t lines = 0, at = 0;
    for (size_t found; (found = said.find(prefix, at)) != std::string::npos; at = found + 1) {
      const std::string line = said.substr(found, said.find('\n', found) - found);
      lines += line.compare(prefix.size(), 8, "the mach") != 0 &&
               line.compare(prefix.size(), 4, "ran ") != 0 &&
               line.find(" lacks the run: ") == std::string::npos &&
               line.find(" of sound lost: ") == std::string::npos &&
               line.find(" packets lost: their rings were full") == std::string::npos &&
               line.find(" bytes lost: the stop came before ") == std::string::npos;
    }
    EXPECT_EQ(lines, 1u) << context;
    EXPECT_NE(said.find(prefix + "component '"), std::string::npos) << context;
  }
  std::ostringstream nameless;
  nameless << std::ifstream(dir_.Path(cases.back().name + ".d/out")).rdbuf();
  EXPECT_NE(nameless.str().find("component 'writer': no file name: its \"Path\" is empty"),
            std::string::npos)
      << nameless.str();
}

// Two runs writing one file at once: the second refuses it with one line naming the file and
// writes nothing into it, and the first's file plays whole, to its last second. The first runs
// until the second has ended and it has gone on a second more (a loaded machine may take
// seconds to start the second), then SIGTERM ends it.
TEST_F(ExampleGraph, ASecondRunOnTheSameFileRefusesItAndTheFirstGoesOn) {
  Copy("dvd.xml");
  Copy("dvd.xml", {}, "host/examples", "second.xml");
  const std::string kr4host = env_ + KR4_BIN_DIR "/kr4host run ";
  // The first's writer holds its lock on dvd.vob (read from /proc/locks: taking the lock to
  // test it could refuse the first).
  const std::string locked =
      "grep -q \"FLOCK .* WRITE $first [0-9a-f]*:[0-9a-f]*:$(stat -c %i dvd.vob 2>/dev/null) \" "
      "/proc/locks";
  const std::string progress = "$(grep -c '^kr4host: [0-9]' first)";
  const CommandResult runs = RunCommand(
      "cd '" + dir_.Path("") + "' || exit 9; " + kr4host +
      "dvd.xml --seconds 120 >first 2>&1 & first=$!; n=0; until " + locked +
      "; do kill -0 $first && [ $n -lt 1200 ] || break; n=$((n+1)); sleep 0.05; done; " + kr4host +
      "second.xml --seconds 4 2>&1; echo second $?; lines=" + progress + "; n=0; until [ " +
      progress +
      " -gt $lines ]; do kill -0 $first && [ $n -lt 1200 ] || break; n=$((n+1)); sleep 0.05; "
      "done; kill -TERM $first; wait $first; echo $? >first.rc");
  EXPECT_NE(runs.output.find("kr4host: second.xml: component 'writer': cannot write dvd.vob: "
                             "another program is writing it"),
            std::string::npos)
      << runs.output;
  EXPECT_NE(runs.output.find("second 1"), std::string::npos) << runs.output;
  std::ostringstream first, code;
  first << std::ifstream(dir_.Path("first")).rdbuf();
  code << std::ifstream(dir_.Path("first.rc")).rdbuf();
  ASSERT_EQ(code.str(), "0\n") << first.str();
  const std::string file = dir_.Path("dvd.vob");
  EXPECT_EQ(chain_test::DecodeErrors(file), "");
  // Every picture the first run captured to its end is in its file (a loaded machine may drop
  // some at the board: those it counts apart).
  const std::string said = first.str();
  ASSERT_NE(said.find("kr4host: stopped by SIGTERM\nkr4host: ran "), std::string::npos) << said;
  const size_t at = said.find("pictures ", said.find("kr4host: ran "));
  ASSERT_NE(at, std::string::npos) << said;
  const int captured = std::stoi(said.substr(at + 9));
  const int dropped = std::stoi(said.substr(said.find(" captured, ", at) + 11));
  EXPECT_GT(captured, 0) << said;
  const int frames = std::stoi("0" + StreamValue(file, "v", "nb_read_frames"));
  const double seconds = std::stod("0" + StreamValue(file, "v", "duration"));
  EXPECT_GE(frames, captured - 1) << said;
  EXPECT_LE(frames, captured + dropped + 1) << said;
  EXPECT_GE(seconds, captured * 0.04 - 0.1) << said;
  EXPECT_LE(seconds, (captured + dropped) * 0.04 + 0.1) << said;
}

// A transport stream whose sound never reaches the mux cannot be made: once the video ring is
// full, coded pictures are lost, which the mux counts and says at the stop, and the run, which
// wrote nothing, fails rather than ending well. The ring grows to 32 MB; the graph codes 6 Mbit/s,
// 30,000 bytes a picture: the run goes on, on the fast clock, until the mux has had a tenth more.
TEST_F(ExampleGraph, TransportStreamPicturesLostFailTheRun) {
  constexpr int kPictures = (32 << 20) / 30000 * 11 / 10;
  env_ += "KR4_BOARDS=clock=fast ";
  Copy("ts.xml", {"<Connection From=\"board\" Output=\"2\" To=\"audio\" Input=\"0\"/>", ""});
  const CommandResult run = chain_test::RunUntil(
      "cd '" + dir_.Path("") + "' || exit 9; " + env_ + "exec " KR4_BIN_DIR "/kr4host run ts.xml",
      SIGTERM,
      [](const std::string& said) {
        // The count of packets the mux has had, from kr4host's last progress line.
        const size_t at = said.rfind(" mux ");
        return at != std::string::npos && std::atoi(said.c_str() + at + 5) >= kPictures;
      },
      600);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const size_t said = run.output.find("kr4host: ts.xml: component 'mux': ");
  ASSERT_NE(said, std::string::npos) << run.output;
  EXPECT_GT(std::atoi(run.output.c_str() + said + 34), 0) << run.output;
  EXPECT_NE(run.output.find(" video and 0 audio packets lost: their rings were full", said),
            std::string::npos)
      << run.output;
}

// A run that ends before the board's first picture says it wrote nothing playable and fails,
// whether SIGTERM or the time limit ends it, and leaves no file (of headers or an end code
// alone) behind.
TEST_F(ExampleGraph, ARunEndedBeforeTheFirstPictureSaysItWroteNothingPlayable) {
  struct Case {
    const char* graph;
    const char* output;
    bool signal;
  };
  const Case cases[] = {{"dvd", "dvd.vob", true},     {"svcd", "svcd.mpg", true},
                        {"vcd", "vcd.mpg", true},     {"mpeg1", "mpeg1.mpg", true},
                        {"wav", "capture.wav", true}, {"dvd", "dvd.vob", false}};
  for (const Case& c : cases) {
    const std::string graph = std::string(c.graph) + ".xml";
    Copy(graph);
    // The board's first interrupt comes 20 s late; SIGTERM once the run has gone a second.
    const std::string env = env_ + "KR4_BOARDS=late_irq=1:20000 ",
                      kr4host = KR4_BIN_DIR "/kr4host run " + graph, folder = dir_.Path("");
    const CommandResult run =
        c.signal ? chain_test::RunUntil(
                       "cd '" + folder + "' || exit 9; " + env + "exec " + kr4host, SIGTERM,
                       [](const std::string& said) {
                         return said.find("kr4host: 1.") != std::string::npos;
                       },
                       60)
                 : RunCommand("cd '" + folder + "' && " + env + kr4host + " --seconds 1");
    EXPECT_EQ(run.exitCode, 1) << graph << ": " << run.output;
    EXPECT_EQ(run.output.find("kr4host: stopped by SIGTERM\n") != std::string::npos, c.signal)
        << run.output;
    EXPECT_NE(run.output.find("kr4host: " + graph +
                              ": the run ended before any source delivered a packet: it wrote "
                              "nothing playable\n"),
              std::string::npos)
        << run.output;
    // Nothing written: no file of headers alone left behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.Path(c.output))) << graph;
  }
}

}  // namespace
