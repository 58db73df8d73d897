// The SDL presenter on a virtual X screen shows exactly the desktop the layer reads back; a
// stopped presenter leaves its last picture and no thread, and the next window starts it again.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>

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

TEST(GuiPresenter, StopShowsALastPictureAndEndsTheThreadUntilTheNextWindow) {
  gui_test::TempDir dir;
  const std::string png = dir.Path("desktop.png");
  const int threadsBefore = gui_test::ThreadCount();
  ASSERT_EQ(setenv("KR4_PRESENT", ("png:" + png).c_str(), 1), 0);
  for (const COLORREF colour : {RGB(220, 30, 40), RGB(30, 40, 220)}) {
    HWND window = gui_test::MakeWindow(10, 20, 40, 30);
    EXPECT_EQ(gui_test::ThreadCount(), threadsBefore + 1) << "the presenter started";
    HDC dc = GetDC(window);
    RECT all{0, 0, 40, 30};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    ReleaseDC(window, dc);
    Kr4StopPresenter();
    EXPECT_TRUE(gui_test::ThreadsComeTo(threadsBefore))
        << gui_test::ThreadCount() << " threads against " << threadsBefore;
    const std::string rgb = gui_test::PngRgb(png, RECT{20, 30, 21, 31});
    ASSERT_EQ(rgb.size(), 3u) << rgb;
    EXPECT_EQ(RGB(std::uint8_t(rgb[0]), std::uint8_t(rgb[1]), std::uint8_t(rgb[2])), colour);
    DestroyWindow(window);
  }
  unsetenv("KR4_PRESENT");
}

}  // namespace
