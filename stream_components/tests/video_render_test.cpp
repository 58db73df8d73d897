// The video render: decimation, re-creation of the preview, the window's place, failures of
// DirectDraw and of pictures, and stopping while the render mutex is held.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gui/ddraw.h"
#include "gui/tests/gui_helpers.h"
#include "stream_components/preview/ddraw_errors.h"
#include "stream_components/tests/render_fixture.h"
#include "win32/debug.h"
#include "win32/sync.h"
#include "win32/time.h"

namespace {

using render_test::BoardPacket;
using render_test::kHang;
using render_test::RenderUnderTest;
using render_test::WaitUntil;

// Two monitors side by side, set before anything asks for the desktop (unless a run chose
// its own): the primary one 1024 x 768 at the origin.
const bool kDesktop = setenv("KR4_DISPLAY", "1024x768+0+0;800x600+1024+0", 0) == 0;

// Values of the render's Mode parameter. DirectDraw is the starting one, so setting it again on a
// new render gives S_FALSE.
constexpr LONG kDDraw = 0, kGdi = 1;

// A board picture of one grey level (luma `level`, neutral chroma) in each field.
std::vector<std::uint8_t> Flat(int width, int height, std::uint8_t first, std::uint8_t second) {
  // Two bytes a pixel: 32 x 16 gives 1024 bytes, of which the first 512 are the first field.
  std::vector<std::uint8_t> picture(2 * std::size_t(width) * height);
  const std::size_t half = picture.size() / 2;
  // Each 32 bytes hold 16 luma bytes and then 16 chroma bytes, which covers 16 pixels. The chroma
  // stays at 128 in both fields, so only brightness tells them apart.
  for (std::size_t i = 0; i < picture.size(); ++i)
    picture[i] = (i % 32) < 16 ? (i < half ? first : second) : 128;
  return picture;
}

// Both fields get the same level, so the brightness expected does not depend on which field is
// shown. Deliver takes over the caller's reference to the packet; a test that reads the packet
// afterwards adds one of its own first.
CStreamPacket* FlatPacket(int width, int height, LONGLONG frame, std::uint8_t level) {
  const std::vector<std::uint8_t> picture = Flat(width, height, level, level);
  return BoardPacket(width, height, frame, &picture);
}

// The share of the window's pixels whose green channel is above 200.
double BrightShare(HWND window) {
  Kr4Pixels pixels;
  // No real share can be -1, and leaving here on an empty picture also avoids dividing by zero.
  if (!Kr4ReadWindow(window, &pixels) || pixels.bgrx.empty()) return -1;
  std::size_t bright = 0;
  for (std::uint32_t p : pixels.bgrx) bright += ((p >> 8) & 0xFF) > 200;
  return double(bright) / double(pixels.bgrx.size());
}

// In screen coordinates, so a place in a parent's client area has to be moved by the client origin
// before it is compared with this.
RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const RECT& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + "}";
}

// A parent window of the host, destroyed at the end.
struct Parent {
  // MakeWindow takes a size, not a second corner: {924, 100, 1124, 200} becomes 200 x 100.
  explicit Parent(RECT r)
      : window(gui_test::MakeWindow(r.left, r.top, r.right - r.left, r.bottom - r.top)) {}
  ~Parent() { DestroyWindow(window); }
  HWND window;
};

// Runs `body` with a render in each preview mode, in a parent window placed at `place`.
template <class Body>
void InBothModes(RECT place, Body body) {
  // Each mode gets a parent and a render of its own. The render is declared last and so destroyed
  // first, while the parent of its window still exists.
  for (LONG mode : {kDDraw, kGdi}) {
    SCOPED_TRACE(mode == kDDraw ? "DirectDraw" : "GDI");
    Parent parent(place);
    RenderUnderTest render;
    render.SetMode(mode);
    body(mode, parent, render);
  }
}

// One run of media start times against the "Frame Rate (1/N)" setting, with the outcome expected
// for each packet.
struct DecimationCase {
  const char* name;
  LONG every;
  std::vector<LONGLONG> starts;
  std::string drawn;  // '1' for each packet the render takes
};

class RenderDecimation : public ::testing::TestWithParam<DecimationCase> {};

TEST_P(RenderDecimation, TakesTheFramesItsRateAndWarmUpAllow) {
  const DecimationCase& c = GetParam();
  Parent parent({0, 0, 96, 64});
  RenderUnderTest render;
  // Setting the value a parameter already has gives S_FALSE, and the rate starts at 1.
  ASSERT_EQ(render.SetInt(u"Frame Rate (1/N)", c.every), c.every == 1 ? S_FALSE : S_OK);
  ASSERT_EQ(render.Start(parent.window), S_OK);
  std::string drawn;
  for (LONGLONG start : c.starts)
    drawn += render.Deliver(FlatPacket(32, 16, start, 200)) ? '1' : '0';
  EXPECT_EQ(drawn, c.drawn);
  // The count is read after the stop has joined the render thread, so no preview can be added to
  // it any more.
  ASSERT_EQ(render.Stop(), S_OK);
  // Nothing drawn: no preview and no window was ever made.
  EXPECT_EQ(render.Render().Counted().previews > 0, c.drawn.find('1') != std::string::npos);
}

// With N = 2 the first packet counts as N + 2 = 4 frames after the last. Three warm-up draws leave
// the accumulator alone (4, 5, 6), the fourth draws at 7 and clears it, then frame 4 brings 1 and
// is skipped, frame 5 brings 2 and is drawn. With N = 3 a start going back from 7 to 2 adds 5 to
// the 1 left over, and 6 passes.
INSTANTIATE_TEST_SUITE_P(
    Rates, RenderDecimation,
    ::testing::Values(
        DecimationCase{"EveryFrame", 1, {0, 1, 2, 3, 4, 5}, "111111"},
        DecimationCase{
            "EverySecondAfterFourWarmUpDraws", 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "1111010101"},
        DecimationCase{"NoneAtZero", 0, {0, 1, 2, 3}, "0000"},
        DecimationCase{"StartGoingBackPassesAtOnce", 3, {0, 1, 2, 3, 4, 5, 6, 7, 2}, "111100101"},
        DecimationCase{"FirstPacketAfterALateStartPasses", 5, {1000, 1001}, "11"}),
    [](const ::testing::TestParamInfo<DecimationCase>& info) { return info.param.name; });

// One change made between two pairs of packets, and whether it has to cost a second preview.
struct RecreationCase {
  const char* name;
  // Changes a parameter and returns the picture size and interlace flags of the next packet.
  void (*change)(RenderUnderTest& render, int* width, int* height, DWORD* interlace);
  bool recreates;
};

class RenderRecreation : public ::testing::TestWithParam<RecreationCase> {};

// The render sets a flag when the size, the interlace flags, the mode or the field setting
// changes, and the next draw clears it as it deletes the old preview. Two packets follow the
// change so that a flag left set would show as a third preview.
TEST_P(RenderRecreation, ReCreatesThePreviewOnceAtTheNextDraw) {
  const RecreationCase& c = GetParam();
  Parent parent({0, 0, 96, 64});
  RenderUnderTest render;
  ASSERT_EQ(render.Start(parent.window), S_OK);
  ASSERT_TRUE(render.Deliver(FlatPacket(32, 320, 0, 200)));
  ASSERT_TRUE(render.Deliver(FlatPacket(32, 320, 1, 200)));
  // The second packet of the same format reuses the first preview, which makes 1 the count to
  // compare with after the change.
  ASSERT_EQ(render.Render().Counted().previews, 1);
  int width = 32, height = 320;
  DWORD interlace = 1;
  c.change(render, &width, &height, &interlace);
  for (LONGLONG frame = 2; frame < 4; ++frame) {
    CStreamPacket* packet = FlatPacket(width, height, frame, 200);
    VIDEOINFOHEADER2 format;
    BYTE* block = nullptr;
    // The format is read, changed and written back into the packet's own block before delivery,
    // because the render compares the flags it finds there with those of the previous packet.
    ASSERT_TRUE(preview::ReadFormat(packet, &format, &block));
    format.dwInterlaceFlags = interlace;
    preview::WriteFormat(block, format);
    ASSERT_TRUE(render.Deliver(packet));
  }
  EXPECT_EQ(render.Render().Counted().previews, c.recreates ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RenderRecreation,
    ::testing::Values(
        RecreationCase{"NewSize", [](RenderUnderTest&, int* w, int*, DWORD*) { *w = 48; }, true},
        RecreationCase{"InterlaceToggled", [](RenderUnderTest&, int*, int*, DWORD* i) { *i = 0; },
                       true},
        RecreationCase{
            "NewMode",
            [](RenderUnderTest& r, int*, int*, DWORD*) { ASSERT_EQ(r.SetMode(kGdi), S_OK); }, true},
        RecreationCase{"ShowBothFieldsOn",
                       [](RenderUnderTest& r, int*, int*, DWORD*) {
                         // The value goes from 0 to 1. The render compares it before and after,
                         // and asks for a new preview only when it differs.
                         ASSERT_EQ(r.SetBool(u"Show Both Fields", 1), S_OK);
                       },
                       true},
        RecreationCase{
            "SameMode",
            [](RenderUnderTest& r, int*, int*, DWORD*) { ASSERT_EQ(r.SetMode(kDDraw), S_FALSE); },
            false},
        RecreationCase{"SameShowBothFields",
                       [](RenderUnderTest& r, int*, int*, DWORD*) {
                         // The value is 0 already, so nothing changes and the preview in use has
                         // to stay.
                         ASSERT_EQ(r.SetBool(u"Show Both Fields", 0), S_FALSE);
                       },
                       false},
        RecreationCase{"Unchanged", [](RenderUnderTest&, int*, int*, DWORD*) {}, false}),
    [](const ::testing::TestParamInfo<RecreationCase>& info) { return info.param.name; });

// For the preview's sake the render halves the source height, 576 to 288, and clears the interlace
// flags in the packet's own format block. It must put both back before it returns, since the
// packet may have other readers.
TEST(RenderFields, FirstFieldAloneIsShownAndThePacketGetsItsFormatBack) {
  Parent parent({0, 0, 128, 96});
  RenderUnderTest render;
  ASSERT_EQ(render.Start(parent.window), S_OK);
  const std::vector<std::uint8_t> picture = Flat(64, 576, 235, 16);  // first field white
  for (LONGLONG frame = 0; frame < 3; ++frame) {
    CStreamPacket* packet = BoardPacket(64, 576, frame, &picture);
    // Deliver gives up one reference; this one keeps the packet alive while its format is read
    // back.
    packet->AddRef();
    ASSERT_TRUE(render.Deliver(packet));
    VIDEOINFOHEADER2 format;
    ASSERT_TRUE(preview::ReadFormat(packet, &format));
    EXPECT_EQ(format.rcSource.bottom, 576);
    EXPECT_EQ(format.dwInterlaceFlags, 1u);
    // Once a preview exists the packet keeps the render's window rectangle as its target.
    if (frame > 0) {
      // No position is set here, so the window rectangle is all zeros. The first packet is left
      // out: without a preview the render does not touch its target.
      EXPECT_TRUE(SameRect(format.rcTarget, RECT{}));
    }
    packet->Release();
  }
  // Lines of the second field, at luma 16, would pull the share well below this.
  EXPECT_GT(BrightShare(render.Render().VideoWindowHandle()), 0.99);
}

// A preview is made on the render thread after the packet that asked for it was handed over;
// a starved machine may deliver no other before the run ends, so that packet is what it shows:
// as much of the window as the same packet shows again once the preview exists.
TEST(RenderFirstPicture, ThePacketThatMadeThePreviewIsShown) {
  InBothModes({0, 0, 128, 96}, [](LONG, Parent& parent, RenderUnderTest& render) {
    ASSERT_EQ(render.Start(parent.window), S_OK);
    LONGLONG frame = 0;
    // Delivers the same picture twice and measures the window after each. The first packet makes
    // the preview and is shown from the render's copy, the second goes to the finished preview
    // directly, so equal shares mean the copy was drawn in full.
    const auto shownFirstAndAgain = [&](int width, int height) {
      EXPECT_TRUE(render.Deliver(FlatPacket(width, height, frame++, 235)));
      const double first = BrightShare(render.Render().VideoWindowHandle());
      EXPECT_TRUE(render.Deliver(FlatPacket(width, height, frame++, 235)));
      return std::pair{first, BrightShare(render.Render().VideoWindowHandle())};
    };
    const auto [first, again] = shownFirstAndAgain(64, 48);
    // At its own size the picture would cover 64 * 48 of 128 * 96 pixels, a share of 0.25, and the
    // later 64 x 32 one about 0.17. The bound of 0.1 therefore holds whether or not the mode
    // stretches.
    EXPECT_GT(first, 0.1);
    EXPECT_EQ(first, again);
    // A new size makes a new preview, which shows the packet of that size at once.
    ASSERT_TRUE(render.Deliver(FlatPacket(48, 48, frame++, 16)));
    // The dark 48 x 48 picture just before ensures that brightness seen now cannot be left over
    // from the first size.
    const auto [resized, resizedAgain] = shownFirstAndAgain(64, 32);
    EXPECT_GT(resized, 0.1);
    EXPECT_EQ(resized, resizedAgain);
    // One each for 64 x 48, 48 x 48 and 64 x 32; the repeated packets add none.
    EXPECT_EQ(render.Render().Counted().previews, 3);
  });
}

// A preview mode, the styles added to the parent (0 leaves it as made) and the rectangle asked
// for.
struct PlaceCase {
  const char* name;
  LONG mode;
  DWORD parentStyles;
  RECT target;  // the render's window rectangle
};

class RenderPlacement : public ::testing::TestWithParam<PlaceCase> {};

// The video window's rectangle in the parent's client area.
RECT ExpectedPlace(const PlaceCase& c, const RECT& client) {
  // A target lacking either width or height counts as no target at all, and the window then fills
  // the parent.
  const bool zero = c.target.right == c.target.left || c.target.bottom == c.target.top;
  RECT r = zero ? RECT{0, 0, 0, 0} : c.target;
  LONG width = zero ? 0 : r.right - r.left, height = zero ? 0 : r.bottom - r.top;
  // Here the size is taken as it stands. The client rectangle starts at 0, 0, so its right and
  // bottom are its width and height.
  if (c.mode == kGdi || c.parentStyles == 0) {
    if (zero) width = client.right, height = client.bottom;
    return RECT{r.left, r.top, r.left + width, r.top + height};
  }
  // Twice the frame size, once for each of two opposite sides.
  const LONG caption = GetSystemMetrics(SM_CYCAPTION), frameX = 2 * GetSystemMetrics(SM_CXFRAME),
             frameY = 2 * GetSystemMetrics(SM_CYFRAME);
  // Corrected from the parent's outer rectangle: 400 x 300.
  if (zero) width = 400, height = 300;
  // Only DirectDraw in a styled parent gets this far. A target of 200 x 150 in a thick-framed
  // parent shrinks by frameX in width, and by the caption and frameY in height; its left and top
  // stay.
  height -= caption;
  if (c.parentStyles & WS_THICKFRAME) width -= frameX, height -= frameY;
  return RECT{r.left, r.top, r.left + width, r.top + height};
}

TEST_P(RenderPlacement, PlacesTheWindowInItsParent) {
  const PlaceCase& c = GetParam();
  Parent parent({100, 50, 500, 350});
  // The styles must be in place before the first packet, as the preview reads its parent when it
  // is made.
  if (c.parentStyles)
    SetWindowLongA(parent.window, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE | c.parentStyles));
  RenderUnderTest render;
  ASSERT_EQ(render.SetMode(c.mode), c.mode == kDDraw ? S_FALSE : S_OK);
  // Set directly rather than through the Left, Top, Width and Height parameters, and before the
  // first packet, so the preview is made with it.
  render.Render().put_VideoWindowPosition(c.target);
  ASSERT_EQ(render.Start(parent.window), S_OK);
  for (LONGLONG frame = 0; frame < 3; ++frame)
    ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, frame, 200)));
  RECT client;
  GetClientRect(parent.window, &client);
  POINT origin{0, 0};
  ClientToScreen(parent.window, &origin);
  RECT expected = ExpectedPlace(c, client);
  // The GDI preview aligns its window on 4 pixels when it shows it.
  const LONG shift = c.mode == kGdi ? (expected.left + origin.x) & 3 : 0;
  // Client coordinates become screen ones, to match the window's rectangle. In GDI mode a left
  // edge at 110 has a remainder of 2 and moves to 108, with the right edge following so that the
  // width is kept.
  expected = RECT{expected.left + origin.x - shift, expected.top + origin.y,
                  expected.right + origin.x - shift, expected.bottom + origin.y};
  const RECT placed = WindowRect(render.Render().VideoWindowHandle());
  EXPECT_TRUE(SameRect(placed, expected)) << Text(placed) << " instead of " << Text(expected);
}

// The last two cases share parent and target and differ in mode alone, which pins the frame
// correction to DirectDraw.
INSTANTIATE_TEST_SUITE_P(
    Parents, RenderPlacement,
    ::testing::Values(PlaceCase{"DDrawZeroFillsParent", kDDraw, 0, RECT{}},
                      PlaceCase{"GdiZeroFillsParent", kGdi, 0, RECT{}},
                      PlaceCase{"DDrawAtTarget", kDDraw, 0, RECT{10, 20, 110, 100}},
                      PlaceCase{"DDrawSysMenuParentLosesCaption", kDDraw, WS_CAPTION | WS_SYSMENU,
                                RECT{}},
                      PlaceCase{"DDrawThickFrameParentLosesFrames", kDDraw,
                                WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, RECT{10, 20, 210, 170}},
                      PlaceCase{"GdiFramedParentNotCorrected", kGdi,
                                WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, RECT{10, 20, 210, 170}}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

// A new position only updates the render's rectangle and asks for no new preview. Each packet
// carries that rectangle as its target, which DirectDraw follows, while the GDI window takes it
// when a preview is made.
TEST(RenderPlacementChange, DDrawMovesWithTheNextPacketGdiAtTheNextReCreation) {
  InBothModes({0, 0, 300, 200}, [](LONG mode, Parent& parent, RenderUnderTest& render) {
    // A fixed size makes the right edge predictable: 40 + 64 = 104. The left edge of 40 is a
    // multiple of 4, so the GDI alignment does not shift it.
    render.SetInt(u"Width", 64);
    render.SetInt(u"Height", 48);
    ASSERT_EQ(render.Start(parent.window), S_OK);
    for (LONGLONG frame = 0; frame < 2; ++frame)
      ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, frame, 200)));
    EXPECT_EQ(WindowRect(render.Render().VideoWindowHandle()).left, 0);
    ASSERT_EQ(render.SetInt(u"Left", 40), S_OK);
    ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, 2, 200)));
    EXPECT_EQ(WindowRect(render.Render().VideoWindowHandle()).left, mode == kDDraw ? 40 : 0);
    ASSERT_TRUE(render.Deliver(FlatPacket(48, 16, 3, 200)));  // a new size re-creates
    EXPECT_EQ(WindowRect(render.Render().VideoWindowHandle()).left, 40);
    EXPECT_EQ(WindowRect(render.Render().VideoWindowHandle()).right, 104);
  });
}

TEST(RenderMonitors, WindowAcrossTwoMonitorsIsDrawnOnBoth) {
  // The columns below assume a second monitor, so a run with another desktop stops here.
  ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  Parent parent({924, 100, 1124, 200});  // 100 pixels on each monitor
  RenderUnderTest render;
  ASSERT_EQ(render.Start(parent.window), S_OK);
  for (LONGLONG frame = 0; frame < 3; ++frame)
    ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, frame, 235)));
  Kr4Pixels pixels;
  ASSERT_TRUE(Kr4ReadWindow(render.Render().VideoWindowHandle(), &pixels));
  ASSERT_EQ(pixels.width, 200);
  // The monitors meet at screen column 1024, which is window column 100. Columns 95 and 105 lie on
  // either side of the seam, 5 and 195 near the outer edges, all in the middle row.
  for (int x : {5, 95, 105, 195})
    EXPECT_GT((pixels.bgrx[50 * pixels.width + x] >> 8) & 0xFF, 200u) << "column " << x;
}

class RenderFaults : public ::testing::Test {
 protected:
  // The faults outlast a test's own objects, so they are cleared here, which also happens when an
  // ASSERT has left the test early.
  void TearDown() override { Kr4SetDirectDrawFaults({}); }
};

// The picture is dark before the loss and bright after it. A surface that stayed lost would leave
// the window dark, so a bright window proves the restore.
TEST_F(RenderFaults, LostPrimaryIsRestoredAtTheNextPaint) {
  Parent parent({0, 0, 96, 64});
  RenderUnderTest render;
  ASSERT_EQ(render.Start(parent.window), S_OK);
  for (LONGLONG frame = 0; frame < 3; ++frame)
    ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, frame, 16)));
  EXPECT_LT(BrightShare(render.Render().VideoWindowHandle()), 0.01);
  Kr4LoseDirectDrawPrimaries();
  for (LONGLONG frame = 3; frame < 6; ++frame)
    ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, frame, 235)));
  EXPECT_GT(BrightShare(render.Render().VideoWindowHandle()), 0.99);
}

TEST_F(RenderFaults, WithoutDirectDrawTheWindowStaysBlack) {
  Kr4DirectDrawFaults faults;
  faults.absent = TRUE;
  // Set before the start, because the render thread creates the preview, and with it DirectDraw,
  // at the first draw.
  Kr4SetDirectDrawFaults(faults);
  Parent parent({0, 0, 96, 64});
  HDC dc = GetDC(parent.window);
  RECT all{0, 0, 96, 64};
  // The parent is painted white so that black pixels in the video window cannot simply be the
  // parent's background.
  FillRect(dc, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(parent.window, dc);
  Kr4DebugCapture debug;
  RenderUnderTest render;
  ASSERT_EQ(render.Start(parent.window), S_OK);
  for (LONGLONG frame = 0; frame < 4; ++frame)
    ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, frame, 235)));
  EXPECT_NE(debug.Text().find("FAILED to create initialize DirectDraw\n"), std::string::npos);
  Kr4Pixels pixels;
  ASSERT_TRUE(Kr4ReadWindow(render.Render().VideoWindowHandle(), &pixels));
  // The mask drops the top byte, which holds no colour.
  for (std::uint32_t p : pixels.bgrx) ASSERT_EQ(p & 0xFFFFFF, 0u);
}

// The report writes the name of the code to the debug output and returns the code unchanged, so a
// caller can pass it on; the other function gives a sentence.
TEST(DirectDrawErrors, KnownCodesHaveTheirTextsOthersAreUnknown) {
  Kr4DebugCapture debug;
  EXPECT_EQ(ReportDirectDrawError(DDERR_SURFACELOST), DDERR_SURFACELOST);
  EXPECT_EQ(ReportDirectDrawError(HRESULT(0x88760123)), HRESULT(0x88760123));
  EXPECT_EQ(debug.Text(), "DDERR_SURFACELOST\nUnknown ERROR\n");
  EXPECT_STREQ(DirectDrawErrorText(DDERR_UNSUPPORTEDMODE),
               "The display is currently in an unsupportedmode.");
  // DDERR_UNSUPPORTED is defined as E_NOTIMPL, which is why this general code has a DirectDraw
  // text.
  EXPECT_STREQ(DirectDrawErrorText(E_NOTIMPL), "Unsupported");
}

// A picture the preview of the given mode has to refuse, because of its size or because its data
// is too short.
struct BadPictureCase {
  const char* name;
  LONG mode;
  int width, height;
  LONG length;  // of the packet's data; 0 for the whole picture
};

class RenderBadPictures : public ::testing::TestWithParam<BadPictureCase> {};

// The shown picture stays dark: a bright picture that cannot be drawn changes nothing.
TEST_P(RenderBadPictures, AreNotDrawn) {
  const BadPictureCase& c = GetParam();
  Parent parent({0, 0, 96, 64});
  RenderUnderTest render;
  render.SetMode(c.mode);
  ASSERT_EQ(render.Start(parent.window), S_OK);
  Kr4DebugCapture debug;
  // Whole dark pictures come first. In the short-data cases they can be drawn, so the preview has
  // a dark picture to keep.
  for (LONGLONG frame = 0; frame < 2; ++frame)
    ASSERT_TRUE(render.Deliver(FlatPacket(c.width, c.height, frame, 16)));
  for (LONGLONG frame = 2; frame < 4; ++frame) {
    CStreamPacket* packet = FlatPacket(c.width, c.height, frame, 235);
    // Only the stated length shrinks: 720 x 576 needs 829440 bytes and the packet now claims 1000.
    // The preview has to go by that length, not by the size in the format.
    if (c.length) packet->put_ActualDataLength(c.length);
    ASSERT_TRUE(render.Deliver(packet));
  }
  EXPECT_LT(BrightShare(render.Render().VideoWindowHandle()), 0.01);
  // A refused picture must leave a message in the debug output as well as an unchanged window.
  EXPECT_NE(debug.Text().find("*** Preview ::"), std::string::npos) << debug.Text();
}

// 736 is the next multiple of 16 above 720, 1216 lines make fields of 608, and 40 pixels are two
// and a half groups of 16, so each case breaks one limit.
INSTANTIATE_TEST_SUITE_P(
    Pictures, RenderBadPictures,
    ::testing::Values(BadPictureCase{"GdiWiderThan720", kGdi, 736, 32, 0},
                      BadPictureCase{"GdiFieldOver600Lines", kGdi, 64, 1216, 0},
                      BadPictureCase{"GdiShortData", kGdi, 720, 576, 1000},
                      BadPictureCase{"GdiWidthNotWholeGroups", kGdi, 40, 16, 0},
                      BadPictureCase{"DDrawShortData", kDDraw, 64, 576, 1000}),
    [](const ::testing::TestParamInfo<BadPictureCase>& info) { return info.param.name; });

// Holds the render mutex on a thread of its own, as a draw in progress does.
class MutexHolder {
 public:
  // Returns only once the mutex is held. A mutex belongs to the thread that took it, so the same
  // thread has to release it.
  explicit MutexHolder(HANDLE mutex)
      : thread_([this, mutex] {
          WaitForSingleObject(mutex, INFINITE);
          held_ = true;
          while (!release_) Sleep(1);
          // Set before the mutex is let go, so whoever gets the mutex next already finds it true.
          released_ = true;
          ReleaseMutex(mutex);
        }) {
    while (!held_) Sleep(1);
  }
  // The thread ends only after Release(); destroying the holder without that call would wait
  // forever.
  ~MutexHolder() { thread_.join(); }
  void Release() { release_ = true; }
  bool Released() const { return released_; }

 private:
  // Declared ahead of the thread, which uses them as soon as it starts, so they are initialised
  // first.
  std::atomic<bool> held_{false}, release_{false}, released_{false};
  std::thread thread_;
};

TEST(RenderStop, WaitsForADrawInProgress) {
  Parent parent({0, 0, 96, 64});
  RenderUnderTest render;
  ASSERT_EQ(render.Start(parent.window), S_OK);
  ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, 0, 200)));
  MutexHolder draw(render.Render().RenderMutex());
  // The async policy gives the stop a thread of its own; a deferred call would not start until
  // get().
  std::future<HRESULT> stopped = std::async(std::launch::async, [&] { return render.Stop(); });
  // An EXPECT, not an ASSERT: leaving the test here would destroy the holder before its release
  // and hang.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  draw.Release();
  ASSERT_EQ(stopped.wait_for(kHang), std::future_status::ready);
  EXPECT_TRUE(draw.Released());
  EXPECT_EQ(stopped.get(), S_OK);
}

// A mutex can be taken again by the thread that owns it, so the hand-over and the stop both pass
// on this one thread while the render thread's draw fails. After ten tries of 10 ms the draw gives
// up, the loop finds the exit event and the join returns.
TEST(RenderStop, EndsAfterTheTriesOfADrawWaitingForTheMutex) {
  Parent parent({0, 0, 96, 64});
  // Counted once the parent exists, so that anything its creation starts is included.
  const int threadsBefore = gui_test::ThreadCount();
  Kr4DebugCapture debug;
  RenderUnderTest render;
  ASSERT_EQ(render.Start(parent.window), S_OK);
  ASSERT_TRUE(render.Deliver(FlatPacket(32, 16, 0, 200)));
  // Remembered now, because the render has no handle to give once its preview is deleted.
  const HWND window = render.Render().VideoWindowHandle();
  ASSERT_TRUE(IsWindow(window));
  // One thread holds the mutex, hands a packet over (so the draw request waits for the mutex)
  // and stops the render while the render thread is trying.
  std::promise<HRESULT> result;
  std::future<HRESULT> stopped = result.get_future();
  std::thread stopper([&render, &debug, &result] {
    const HANDLE mutex = render.Render().RenderMutex();
    WaitForSingleObject(mutex, INFINITE);
    CStreamPacket* packet = FlatPacket(32, 16, 1, 200);
    render.Render().Receive(0, packet);
    packet->Release();
    // The first message shows the draw is inside its tries, so the stop meets it while some
    // remain.
    WaitUntil([&] { return debug.Text().find("draw TIMEOUT") != std::string::npos; });
    const HRESULT hr = render.Stop();
    ReleaseMutex(mutex);
    result.set_value(hr);
  });
  if (stopped.wait_for(kHang) != std::future_status::ready) {
    ADD_FAILURE() << "the stop hangs";
    // Joining a stuck thread would hang the whole run, so the process ends once the failure is
    // recorded.
    std::abort();
  }
  stopper.join();
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_NE(debug.Text().find("*** Preview :: draw TIMEOUT\n"), std::string::npos);
  // The render thread deletes the preview as it leaves its loop, and the window goes with it.
  EXPECT_FALSE(IsWindow(window));
  EXPECT_TRUE(gui_test::ThreadsComeTo(threadsBefore))
      << gui_test::ThreadCount() << " threads against " << threadsBefore;
}

// A stop ends the presenter showing the desktop too, after a last picture that holds the
// preview: no thread is left drawing for the teardown of static objects at exit.
TEST(RenderStop, EndsThePresenterAfterItsLastPicture) {
  gui_test::TempDir dir;
  const std::string png = dir.Path("desktop.png");
  const int threadsBefore = gui_test::ThreadCount();
  // Set before the render starts, so that the desktop is presented to this file.
  ASSERT_EQ(setenv("KR4_PRESENT", ("png:" + png).c_str(), 1), 0);
  Parent parent({0, 0, 96, 64});
  RenderUnderTest render;
  ASSERT_EQ(render.Start(parent.window), S_OK);
  for (LONGLONG frame = 0; frame < 4; ++frame) render.Deliver(FlatPacket(32, 16, frame, 200));
  // Checked before the stop, so that a dark file afterwards would point to the presenter and not
  // to the drawing.
  ASSERT_GT(BrightShare(render.Render().VideoWindowHandle()), 0.99);
  ASSERT_EQ(render.Stop(), S_OK);
  unsetenv("KR4_PRESENT");
  EXPECT_TRUE(gui_test::ThreadsComeTo(threadsBefore))
      << gui_test::ThreadCount() << " threads against " << threadsBefore;
  // The parent lies at the desktop's origin, so its rectangle is also the preview's place in the
  // picture. Three bytes a pixel make 18432 in all.
  const std::string rgb = gui_test::PngRgb(png, RECT{0, 0, 96, 64});
  ASSERT_EQ(rgb.size(), 96u * 64 * 3) << rgb;
  std::size_t bright = 0;
  // Starts at 1 and steps by 3 to read the green byte of each pixel.
  for (std::size_t i = 1; i < rgb.size(); i += 3) bright += std::uint8_t(rgb[i]) > 200;
  EXPECT_GT(bright, rgb.size() / 3 / 2) << "of the preview's pixels in the last picture";
}

}  // namespace
