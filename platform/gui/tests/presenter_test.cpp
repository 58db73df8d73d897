// The SDL presenter on a virtual X screen shows exactly the desktop the layer reads back.
#include <gtest/gtest.h>

#include "gui_helpers.h"

namespace {

TEST(GuiPresenter, SdlWindowEqualsTheReadBackDesktop) {
  for (const char* tool : {"xvfb-run", "import", "compare"})
    if (!gui_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  gui_test::TempDir dir;
  const std::string desktop = dir.Path("desktop.png"), screen = dir.Path("screen.png");
  // The X screen is the desktop's size, so the borderless SDL window covers it. A virtual
  // X server sometimes fails to start (xvfb-run -a races for a display number): try again.
  const std::string command =
      "KR4_PRESENT=sdl KR4_DISPLAY=640x480+0+0 ASAN_OPTIONS=detect_leaks=0 "
      "xvfb-run -a -s '-screen 0 640x480x24' " KR4_BIN_DIR "/gui_present_probe " +
      desktop + " 'import -window root " + screen + "'";
  std::string log;
  bool shown = false;
  for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
    log.clear();
    shown = gui_test::Run(command, &log);
  }
  ASSERT_TRUE(shown) << log;
  log.clear();
  gui_test::Run("compare -metric AE " + desktop + " " + screen + " null:", &log);
  EXPECT_EQ(log, "0") << "pixels of the screen that differ from the desktop";
}

}  // namespace
