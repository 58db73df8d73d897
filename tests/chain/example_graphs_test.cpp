// Each example graph run by kr4host on the simulated board in real time: the
// run ends well and ffprobe finds the streams the graph promises.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/chain/chain_judges.h"

namespace {

using audio_test::CommandResult;
using audio_test::RunCommand;
using chain_test::StreamValue;

struct ExampleCase {
  const char *name;
  const char *output;  // the file the graph's writer names
  const char *videoCodec;  // null for sound alone
  int width;
  const char *audioCodec;
  const char *sampleRate;
};

void PrintTo(const ExampleCase &c, std::ostream *out) { *out << c.name; }

class ExampleGraph : public ::testing::TestWithParam<ExampleCase> {
 protected:
  void SetUp() override {
    const CommandResult registered = RunCommand(env_ + KR4_BIN_DIR "/kr4reg " KR4_LIB_DIR "/libkr4host_objects.so " KR4_LIB_DIR
                                                "/libKR4Control.so " KR4_LIB_DIR "/libCorvanet.so");
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
  }
  // Runs a copy of the example in the test's folder, where its writer's file lands.
  CommandResult Run(const std::string &graph, const char *seconds) {
    std::ifstream in(std::string(KR4_SOURCE_DIR) + "/host/examples/" + graph);
    std::ostringstream text;
    text << in.rdbuf();
    std::ofstream(dir_.Path(graph)) << text.str();
    return RunCommand("cd '" + dir_.Path("") + "' && " + env_ + KR4_BIN_DIR "/kr4host run " + graph + " --seconds " +
                      seconds);
  }

  audio_test::TempDir dir_;
  const std::string env_ = "KR4_REGISTRY='" + dir_.Path("registry") + "' ";
};

TEST_P(ExampleGraph, RunsOnTheBoardAndWritesTheStreamsItDescribes) {
  const ExampleCase &c = GetParam();
  const CommandResult run = Run(std::string(c.name) + ".xml", "2");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("kr4host: ran 2.0 s: board "), std::string::npos) << run.output;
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

INSTANTIATE_TEST_SUITE_P(Examples, ExampleGraph,
                         ::testing::Values(ExampleCase{"dvd", "dvd.vob", "mpeg2video", 720, "mp2", "48000"},
                                           ExampleCase{"svcd", "svcd.mpg", "mpeg2video", 480, "mp2", "44100"},
                                           ExampleCase{"vcd", "vcd.mpg", "mpeg1video", 352, "mp2", "44100"},
                                           ExampleCase{"mpeg1", "mpeg1.mpg", "mpeg1video", 352, "mp2", "48000"},
                                           ExampleCase{"wav", "capture.wav", nullptr, 0, "pcm_s16le", "48000"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
