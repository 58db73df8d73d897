// The preview on the desktop's presenters: examples/preview.xml under kr4host leaves the
// simulated board's pattern in a PNG picture, and on a virtual X screen the SDL presenter shows
// a preview as the desktop reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "gui/tests/gui_helpers.h"
#include "registry/tests/temp_registry.h"

namespace {

// How many different colours a picture has inside a rectangle (ffmpeg's crop: W:H:X:Y).
std::size_t Colours(const audio_test::TempDir& dir, const std::string& png,
                    const std::string& crop) {
  const std::string raw = dir.Path("cut.rgb");
  const audio_test::CommandResult cut = audio_test::RunCommand(
      "ffmpeg -v error -y -i " + png + " -vf crop=" + crop + " -pix_fmt rgb24 -f rawvideo " + raw);
  EXPECT_EQ(cut.exitCode, 0) << cut.output;
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::set<std::string> colours;
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3 * 97) colours.insert(bytes.substr(i, 3));
  return colours.size();
}

class PreviewHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const audio_test::CommandResult registered = audio_test::RunCommand(
        std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libkr4host_objects.so " +
        KR4_LIB_DIR + "/libKR4Control.so " + KR4_LIB_DIR + "/libCorvanet.so");
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
    // kr4host writes the sections back into its graph: it runs a copy.
    std::ifstream example(std::string(KR4_SOURCE_DIR) + "/examples/preview.xml");
    std::ofstream(graph_) << example.rdbuf();
  }

  std::string Kr4host(const std::string& presenter, int seconds) const {
    return "KR4_PRESENT=" + presenter + " KR4_DISPLAY=1024x768+0+0 " + KR4_BIN_DIR +
           "/kr4host run " + graph_ + " --seconds " + std::to_string(seconds);
  }

  TempRegistry registry_;
  audio_test::TempDir dir_;
  const std::string graph_ = dir_.Path("preview.xml");
};

TEST_F(PreviewHost, PngPresenterLeavesThePatternInTheWindow) {
  const std::string png = dir_.Path("preview.png");
  const audio_test::CommandResult run = audio_test::RunCommand(Kr4host("png:" + png, 2));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_GT(Colours(dir_, png, "720:576:32:32"), 4u);  // the window the example places
}

// The SDL presenter on a virtual X screen shows the preview exactly as the desktop reads back.
TEST(PreviewScreen, SdlPresenterShowsThePreviewAsTheDesktopReadsBack) {
  for (const char* tool : {"xvfb-run", "import", "compare"})
    if (!gui_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  audio_test::TempDir dir;
  const std::string desktop = dir.Path("desktop.png"), screen = dir.Path("screen.png");
  EXPECT_EQ(
      gui_test::ScreenDifference(KR4_BIN_DIR "/preview_present_probe", "1024x768", desktop, screen),
      "0")
      << "pixels of the screen that differ from the desktop";
  EXPECT_GT(Colours(dir, desktop, "640:480:100:80"), 50u);  // the ramp in the probe's window
}

}  // namespace
