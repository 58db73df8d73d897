// The SDL presenter on a virtual X screen shows exactly the desktop the layer reads back.
#include <gtest/gtest.h>

#include "gui_helpers.h"

namespace {

TEST(GuiPresenter, SdlWindowEqualsTheReadBackDesktop) {
  for (const char* tool : {"xvfb-run", "import", "compare"})
    if (!gui_test::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  gui_test::TempDir dir;
  const std::string desktop = dir.Path("desktop.png"), screen = dir.Path("screen.png");
  EXPECT_EQ(
      gui_test::ScreenDifference(KR4_BIN_DIR "/gui_present_probe", "640x480", desktop, screen), "0")
      << "pixels of the screen that differ from the desktop";
}

}  // namespace
