// The video-window base classes as a preview window uses them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

#include "dshow/video_window.h"
#include "gui/tests/gui_helpers.h"
#include "win32/thread.h"

namespace {

// A popup window with fixed styles and size, the least a derived class supplies: PrepareWindow
// asks it for the class name, styles and default rectangle, and the tests compare the resulting
// window with them.
class TestVideoWindow : public CBaseControlWindow {
 public:
  // The window is made here and not in the base constructor, because a virtual call from a base
  // constructor would not reach the overrides below.
  TestVideoWindow() : CBaseControlWindow(nullptr, "test video window", nullptr) { PrepareWindow(); }
  // For the same reason the window goes while this class is still whole: once this destructor
  // ends, messages would no longer find its overrides.
  ~TestVideoWindow() override { DoneWithWindow(); }
  LPCSTR GetClassWindowStyles(DWORD* classStyles, DWORD* windowStyles,
                              DWORD* windowStylesEx) override {
    *classStyles = CS_VREDRAW | CS_HREDRAW | CS_BYTEALIGNCLIENT;
    *windowStyles = WS_POPUP | WS_CLIPCHILDREN;
    *windowStylesEx = 0;
    return "Kr4TestVideoWindow";
  }
  RECT GetDefaultRect() override { return RECT{0, 0, 352, 288}; }
};

// Packs four coordinates into one value, so that a single EXPECT_EQ compares a whole rectangle.
std::array<LONG, 4> Place(LONG left, LONG top, LONG width, LONG height) {
  return {left, top, width, height};
}

// Dispatches the window's messages until none is left (the drain's stay queued).
void Pump(HWND window) {
  MSG msg;
  while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// Takes one message of exactly this kind off the drain's queue, so a later check cannot be
// satisfied by an earlier message.
bool DrainHas(HWND drain, UINT message) {
  MSG msg;
  return PeekMessageA(&msg, drain, message, message, PM_REMOVE) != FALSE;
}

TEST(VideoWindow, IsMadeOnTheConstructingThreadWithItsClassAndDefaultRect) {
  TestVideoWindow video;
  HWND window = video.GetWindowHWND();
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  WNDCLASSA windowClass{};
  ASSERT_TRUE(GetClassInfoA(nullptr, "Kr4TestVideoWindow", &windowClass));
  EXPECT_EQ(windowClass.style, UINT(CS_VREDRAW | CS_HREDRAW | CS_BYTEALIGNCLIENT));
  EXPECT_EQ(DWORD(GetWindowLongA(window, GWL_STYLE)), WS_POPUP | WS_CLIPCHILDREN);
  EXPECT_FALSE(IsWindowVisible(window));
  LONG left, top, width, height;
  ASSERT_EQ(video.GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ(Place(left, top, width, height), Place(0, 0, 352, 288));
  EXPECT_NE(video.GetWindowHDC(), HDC(0));
  EXPECT_NE(video.GetMemoryHDC(), HDC(0));
}

// Posted input is passed on to the drain window; a posted timer message and a sent mouse message
// are not.
TEST(VideoWindow, InputReachesTheDrainPostedButNotWhenSent) {
  HWND host = gui_test::MakeWindow(0, 0, 400, 300);
  TestVideoWindow video;
  HWND window = video.GetWindowHWND();
  ASSERT_EQ(video.put_MessageDrain(OAHWND(host)), S_OK);
  // Clears what creation and the drain setting left queued, so that the checks below see the
  // messages posted here.
  Pump(window);

  for (UINT message :
       {UINT(WM_LBUTTONDOWN), UINT(WM_KEYDOWN), UINT(WM_NCMOUSEMOVE), UINT(WM_MOUSEACTIVATE)}) {
    PostMessageA(window, message, 1, 2);
    Pump(window);  // dispatched to the video window, which posts it on
    EXPECT_TRUE(DrainHas(host, message)) << "message " << message;
  }
  PostMessageA(window, WM_TIMER, 1, 2);
  Pump(window);
  EXPECT_FALSE(DrainHas(host, WM_TIMER));

  // SendMessage from another thread blocks until this thread handles the message inside a message
  // call, so the loop below has to keep making such calls until the sender reports back.
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    SendMessageA(window, WM_MOUSEMOVE, 0, 0);
    sent = true;
  });
  while (!sent) {
    MSG msg;
    // The 10 ms timeout lets the loop look at the flag again even when nothing arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    // The handle -1 matches thread messages alone and PM_NOREMOVE takes nothing, so window
    // messages stay queued while the sent one is served.
    PeekMessageA(&msg, HWND(-1), 0, 0, PM_NOREMOVE);  // serves the sent call
  }
  sender.join();
  EXPECT_FALSE(DrainHas(host, WM_MOUSEMOVE));
  DestroyWindow(host);
}

TEST(VideoWindow, OwnerPositionsAndFlags) {
  HWND host = gui_test::MakeWindow(100, 50, 640, 480);
  TestVideoWindow video;
  ASSERT_EQ(video.put_Owner(OAHWND(host)), S_OK);
  EXPECT_EQ(GetParent(video.GetWindowHWND()), host);
  EXPECT_TRUE(GetWindowLongA(video.GetWindowHWND(), GWL_STYLE) & WS_CHILD);
  ASSERT_EQ(video.SetWindowPosition(10, 20, 300, 200), S_OK);
  LONG left = 0, top = 0, width = 0, height = 0;
  EXPECT_EQ(video.get_Left(&left), S_OK);
  EXPECT_EQ(video.get_Top(&top), S_OK);
  EXPECT_EQ(video.get_Width(&width), S_OK);
  EXPECT_EQ(video.get_Height(&height), S_OK);
  EXPECT_EQ(Place(left, top, width, height), Place(10, 20, 300, 200))
      << "in the owner's client area";
  // Positions are relative to the owner but the window rectangle is in screen coordinates: 100 for
  // the host plus 10 gives 110.
  RECT screen;
  ASSERT_TRUE(GetWindowRect(video.GetWindowHWND(), &screen));
  EXPECT_EQ(screen.left, 110);

  ASSERT_EQ(video.put_Owner(0), S_OK);
  EXPECT_FALSE(GetWindowLongA(video.GetWindowHWND(), GWL_STYLE) & WS_CHILD);

  LONG flag = 0;
  EXPECT_EQ(video.get_AutoShow(&flag), S_OK);
  EXPECT_EQ(flag, OATRUE);
  EXPECT_EQ(video.put_AutoShow(OAFALSE), S_OK);
  EXPECT_FALSE(video.IsAutoShowEnabled());
  EXPECT_EQ(video.HideCursor(OATRUE), S_OK);
  EXPECT_EQ(video.IsCursorHidden(&flag), S_OK);
  EXPECT_EQ(flag, OATRUE);
  EXPECT_EQ(video.SetWindowForeground(OATRUE), S_OK);
  EXPECT_EQ(GetForegroundWindow(), video.GetWindowHWND());
  // The first activation returns S_OK, and repeating it on the active window returns S_FALSE,
  // which is still a success code.
  EXPECT_EQ(video.ActivateWindow(), S_OK);
  EXPECT_EQ(video.ActivateWindow(), S_FALSE);
  EXPECT_EQ(video.put_Caption(nullptr), E_NOTIMPL);
  EXPECT_EQ(video.GetRestorePosition(&left, &top, &width, &height), E_NOTIMPL);
  DestroyWindow(host);
}

}  // namespace
