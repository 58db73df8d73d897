// The variant board's example graph run by kr4host on a simulated kr4t9 board in
// real time: dvdauthor takes the program stream without a warning and ffmpeg
// decodes it cleanly; without that board the run fails saying why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/chain/chain_judges.h"
#include "tests/chain/marked_capture.h"

namespace {

using audio_test::CommandResult;
using audio_test::RunCommand;
using chain_test::StreamValue;

// The example's libraries registered and the graph copied into the folder; then kr4host
// runs it there with these boards.
CommandResult RunExample(audio_test::TempDir& dir, const std::string& boards) {
  const std::string env =
      "KR4_REGISTRY='" + dir.Path("registry") + "' KR4_BOARDS='" + boards + "' ";
  const CommandResult registered = chain_test::RegisterOnce(
      dir.Path("registry"), "libkr4host_objects.so libKr4t9.so libCorvanet.so");
  if (registered.exitCode != 0) return registered;
  std::filesystem::copy_file(std::string(KR4_SOURCE_DIR) + "/examples/variant-dvd.xml",
                             dir.Path("variant-dvd.xml"));
  return RunCommand("cd '" + dir.Path("") + "' && " + env +
                    KR4_BIN_DIR "/kr4host run variant-dvd.xml --seconds 10");
}

TEST(VariantExample, TenSecondsMakeADiscTitle) {
  audio_test::TempDir dir;
  const CommandResult run = RunExample(dir, "model=kr4t9");
  ASSERT_EQ(run.exitCode, 0) << run.output;

  const std::string file = dir.Path("variant.vob");
  EXPECT_EQ(StreamValue(file, "v", "codec_name"), "mpeg2video");
  EXPECT_EQ(StreamValue(file, "v", "width"), "720");
  EXPECT_EQ(StreamValue(file, "a", "codec_name"), "mp2");
  EXPECT_EQ(chain_test::DecodeErrors(file), "");
  const CommandResult authored = chain_test::Dvdauthor(file, dir.Path(""));
  EXPECT_EQ(authored.exitCode, 0) << authored.output;
  EXPECT_EQ(authored.output.find("WARN"), std::string::npos) << authored.output;
  EXPECT_EQ(authored.output.find("ERR"), std::string::npos) << authored.output;
}

// On the KR4 board alone the variant's device control finds no board of its own, and
// kr4host's line says so in the component's words.
TEST(VariantExample, WithoutItsBoardTheRunSaysTheHardwareIsMissing) {
  audio_test::TempDir dir;
  const CommandResult run = RunExample(dir, "model=kr4");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("kr4host: variant-dvd.xml: component 'board' failed to initialise: "
                            "THE ERROR: --- HARDWARE NOT FOUND ---\n"),
            std::string::npos)
      << run.output;
}

}  // namespace
