// The DirectDraw module as a preview uses it, on a desktop of two monitors side by side.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "gui/ddraw.h"
#include "gui/internal/gui.h"
#include "gui/tests/gui_helpers.h"
#include "win32/module.h"

namespace {

// Set before anything asks for the desktop.
const bool kTwoMonitors = setenv("KR4_DISPLAY", "1024x768+0+0;800x600+1024+0", 1) == 0;
// The second monitor in desktop coordinates: it starts at x 1024 and ends at 1024 + 800 = 1824.
// Keep it in step with the KR4_DISPLAY string above.
const RECT kRight{1024, 0, 1824, 600};

// The ffmpeg commands in TestPicture spell out the same 720x576, so the two must change together.
constexpr int kWidth = 720, kHeight = 576;

// Holds one load of the library and the two entry points looked up in it. The handle must stay the
// first member: members are initialised in order of declaration, and both lookups use it. The
// function pointers, and objects made through them, are meant to be used only while this object
// lives.
struct Module {
  HMODULE handle = LoadLibraryA("ddraw.dll");
  LPDIRECTDRAWENUMERATEEXA enumerate =
      reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(GetProcAddress(handle, "DirectDrawEnumerateExA"));
  LPDIRECTDRAWCREATEEX create =
      reinterpret_cast<LPDIRECTDRAWCREATEEX>(GetProcAddress(handle, "DirectDrawCreateEx"));
  ~Module() { FreeLibrary(handle); }
};

// One call of the enumeration callback. The driver reported without a GUID keeps a zeroed guid, so
// hasGuid is what tells it apart.
struct Device {
  GUID guid{};
  bool hasGuid = false;
  HMONITOR monitor = 0;
};

// Copies the GUID by value, so the entry doesn't depend on the enumerator's pointer after the
// call. Returning TRUE asks for the next device; FALSE would end the list early.
BOOL Collect(GUID* guid, LPSTR, LPSTR, LPVOID context, HMONITOR monitor) {
  static_cast<std::vector<Device>*>(context)->push_back(
      Device{guid ? *guid : GUID{}, guid != nullptr, monitor});
  return TRUE;
}

std::vector<Device> Devices(const Module& module) {
  std::vector<Device> devices;
  // The flag brings in the devices of the attached monitors; with flags 0 only the primary driver
  // is reported, as the enumeration test checks.
  EXPECT_EQ(module.enumerate(&Collect, &devices, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
  return devices;
}

// Gives a zeroed description with its size filled in, which DirectDraw expects before it reads or
// writes one. The tests take a fresh one before reusing a variable, so no flags or caps carry over
// from the previous call.
DDSURFACEDESC2 Description() {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  return d;
}

// The flags name the fields that are filled in. YUY2 stores two pixels in four bytes, hence 16
// bits a pixel.
DDSURFACEDESC2 OffscreenDescription(int width, int height) {
  DDSURFACEDESC2 d = Description();
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = DWORD(width), d.dwHeight = DWORD(height);
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
  d.ddpfPixelFormat.dwYUVBitCount = 16;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  return d;
}

// One display device set up as a preview sets it up: cooperative level, primary surface
// with a clipper on the window, and an off-screen YUY2 surface.
struct Preview {
  IDirectDraw7* draw = nullptr;
  IDirectDrawSurface7* primary = nullptr;
  IDirectDrawSurface7* offscreen = nullptr;

  // The cooperative level has to come before the surfaces: CreateSurface answers
  // DDERR_NOCOOPERATIVELEVELSET without it. A null guid picks the primary driver. The checks are
  // EXPECT because the ASSERT macros return from the function, which a constructor doesn't allow.
  Preview(const Module& module, GUID* guid, HWND window, int width = kWidth, int height = kHeight) {
    EXPECT_EQ(module.create(guid, reinterpret_cast<LPVOID*>(&draw), IID_IDirectDraw7, nullptr),
              DD_OK);
    EXPECT_EQ(draw->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 d = Description();
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_LIVEVIDEO;
    EXPECT_EQ(draw->CreateSurface(&d, &primary, nullptr), DD_OK);
    IDirectDrawClipper* clipper = nullptr;
    EXPECT_EQ(draw->CreateClipper(0, &clipper, nullptr), DD_OK);
    EXPECT_EQ(clipper->SetHWnd(0, window), DD_OK);
    EXPECT_EQ(primary->SetClipper(clipper), DD_OK);
    // The primary holds its own reference after SetClipper, so this one can go and the clipper
    // lives as long as the primary uses it.
    clipper->Release();
    d = OffscreenDescription(width, height);
    EXPECT_EQ(draw->CreateSurface(&d, &offscreen, nullptr), DD_OK);
  }
  // Surfaces are released before the object that created them; a pointer still null means its
  // creation failed and is skipped.
  ~Preview() {
    if (offscreen) offscreen->Release();
    if (primary) primary->Release();
    if (draw) draw->Release();
  }

  // Copies rows of 2 x width bytes into the locked surface, keeping its pitch.
  void Fill(const std::vector<BYTE>& yuy2, int width, int height) {
    DDSURFACEDESC2 d = Description();
    // Lock fills in lpSurface and lPitch, which the copy below depends on.
    ASSERT_EQ(offscreen->Lock(nullptr, &d, DDLOCK_WRITEONLY, 0), DD_OK);
    ASSERT_GE(d.lPitch, width * 2);
    // Source rows are packed while surface rows are lPitch apart, so each row is copied alone. At
    // width 64, row 3 starts at byte 384 of the source but at 3 * lPitch in the surface.
    for (int y = 0; y < height; ++y)
      std::memcpy(static_cast<BYTE*>(d.lpSurface) + y * d.lPitch, &yuy2[size_t(y) * width * 2],
                  size_t(width) * 2);
    ASSERT_EQ(offscreen->Unlock(nullptr), DD_OK);
  }
};

// A file that can't be opened gives an empty vector, which the size checks in the caller then
// catch.
std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// ffmpeg's test picture, its YUY2 bytes and ffmpeg's own BGRX renderings of it.
struct Reference {
  // The first holds 2 bytes a pixel and the other two hold 4; yuy2 and bgrx are 720x576, stretched
  // is 1024x768.
  std::vector<BYTE> yuy2, bgrx, stretched;
};

// The first command writes the YUY2 file and the second renders that same file twice, so the
// surface and both references start from identical bytes. Everything is read into memory before
// the temporary directory is removed on return.
Reference TestPicture() {
  Reference r;
  gui_test::TempDir dir;
  const std::string yuy2 = dir.Path("picture.yuy2");
  std::string log;
  // The second command runs only if the first succeeded, since it reads the first one's output;
  // log collects the messages of both for the failure text.
  bool made = gui_test::Run(
                  "ffmpeg -v error -f lavfi -i testsrc2=s=720x576 -frames:v 1 -pix_fmt yuyv422 "
                  "-f rawvideo " +
                      yuy2,
                  &log) &&
              gui_test::Run("ffmpeg -v error -f rawvideo -pix_fmt yuyv422 -s 720x576 -i " + yuy2 +
                                " -pix_fmt bgr0 -f rawvideo " + dir.Path("same.bgr0") +
                                " -vf scale=1024:768:flags=neighbor -pix_fmt bgr0 -f rawvideo " +
                                dir.Path("stretched.bgr0"),
                            &log);
  EXPECT_TRUE(made) << log;
  r.yuy2 = ReadFile(yuy2);
  r.bgrx = ReadFile(dir.Path("same.bgr0"));
  r.stretched = ReadFile(dir.Path("stretched.bgr0"));
  return r;
}

// Packs the bytes B G R X into the layout of the desktop's pixels, dropping the fourth: 10 20 30
// 00 in hex becomes 0x302010. The index counts pixels, not bytes.
uint32_t Pixel(const std::vector<BYTE>& bgrx, size_t index) {
  const BYTE* p = &bgrx[index * 4];
  return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// Shift 0 takes blue, 8 green and 16 red: 0x302010 with shift 8 gives 0x20. The result is signed
// so that two channels can be subtracted.
int Channel(uint32_t pixel, int shift) { return int((pixel >> shift) & 255); }

class DirectDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the entry
    // points without checking them again.
    ASSERT_TRUE(kTwoMonitors);
    ASSERT_NE(module_.handle, HMODULE(nullptr));
    ASSERT_NE(module_.enumerate, nullptr);
    ASSERT_NE(module_.create, nullptr);
    HDC desktop = GetDC(0);  // black, whatever earlier tests drew
    // Far larger than both monitors together, so the fill reaches the whole desktop whatever its
    // layout.
    RECT all{-10000, -10000, 10000, 10000};
    FillRect(desktop, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(0, desktop);
  }
  // Injected faults outlive the test that set them; clearing them here also covers a test that
  // left early through an ASSERT.
  void TearDown() override { Kr4SetDirectDrawFaults(Kr4DirectDrawFaults{}); }

  // Each test gets its own fixture and so its own load of the library. Locals such as Preview are
  // destroyed before it, while the module is still loaded.
  Module module_;
};

TEST_F(DirectDrawTest, EnumeratesThePrimaryDriverThenEachMonitor) {
  std::vector<Device> devices = Devices(module_);
  // One entry for the primary driver plus one for each of the two monitors.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_FALSE(devices[0].hasGuid);
  EXPECT_EQ(devices[0].monitor, HMONITOR(0));
  // One point within each monitor: x 1100 is past the left one's last column, 1023.
  POINT left{10, 10}, right{1100, 10};
  EXPECT_EQ(devices[1].monitor, MonitorFromPoint(left, MONITOR_DEFAULTTONULL));
  EXPECT_EQ(devices[2].monitor, MonitorFromPoint(right, MONITOR_DEFAULTTONULL));
  ASSERT_TRUE(devices[1].hasGuid && devices[2].hasGuid);
  EXPECT_NE(devices[1].guid, devices[2].guid);

  std::vector<Device> primaryOnly;
  EXPECT_EQ(module_.enumerate(&Collect, &primaryOnly, 0), DD_OK);
  EXPECT_EQ(primaryOnly.size(), 1u);
}

TEST_F(DirectDrawTest, SurfacesDescribeThemselves) {
  HWND window = gui_test::MakeWindow(0, 0, 100, 100);
  // The GUID points into a temporary vector that lives until the end of this declaration, long
  // enough because the constructor uses it only during the call. Device 2 is the right monitor,
  // which explains the 800x600 primary below.
  Preview preview(module_, &Devices(module_)[2].guid, window, 721, 288);
  DDSURFACEDESC2 d = Description();
  ASSERT_EQ(preview.primary->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 800u);
  EXPECT_EQ(d.dwHeight, 600u);
  EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 32u);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
  d = Description();
  ASSERT_EQ(preview.offscreen->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 721u);
  EXPECT_EQ(d.dwHeight, 288u);
  // A row needs 721 * 2 = 1442 bytes and the pitch must be strictly larger, so code that steps by
  // the width instead of the pitch can't pass unnoticed.
  EXPECT_GT(d.lPitch, 721 * 2) << "a padded pitch";
  EXPECT_EQ(d.ddpfPixelFormat.dwFourCC, MAKEFOURCC('Y', 'U', 'Y', '2'));
  DestroyWindow(window);
}

// At 1:1 within 2 levels of ffmpeg's conversion; stretched close to ffmpeg's nearest
// scaling. A shown pixel reads back as 0x00RRGGBB, ffmpeg's bgr0 as bytes B G R 0.
TEST_F(DirectDrawTest, BlitMatchesFfmpeg) {
  if (!gui_test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const Reference picture = TestPicture();
  // These sizes guard the indexing below, and also catch a reference file that came out empty or
  // short.
  ASSERT_EQ(picture.yuy2.size(), size_t(kWidth) * kHeight * 2);
  ASSERT_EQ(picture.bgrx.size(), size_t(kWidth) * kHeight * 4);
  ASSERT_EQ(picture.stretched.size(), size_t(1024) * 768 * 4);
  HWND window = gui_test::MakeWindow(0, 0, 1024, 768);
  Preview preview(module_, nullptr, window);
  preview.Fill(picture.yuy2, kWidth, kHeight);

  RECT same{0, 0, kWidth, kHeight};
  // Source and destination are the same rectangle, so nothing is scaled and only the colour
  // conversion is compared.
  ASSERT_EQ(preview.primary->Blt(&same, preview.offscreen, &same, DDBLT_ASYNC, nullptr), DD_OK);
  Kr4Pixels shown = Kr4ReadDesktop();
  int worst = 0;
  // Keeps the largest difference of any single channel. The two index expressions use different
  // row lengths: the desktop's width for the shown pixels and 720 for the reference.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int shift : {0, 8, 16})
        worst =
            std::max(worst, std::abs(Channel(shown.bgrx[size_t(y) * shown.width + x], shift) -
                                     Channel(Pixel(picture.bgrx, size_t(y) * kWidth + x), shift)));
  EXPECT_LE(worst, 2);

  // Null rectangles mean the whole surface on both sides, so 720x576 is stretched over the
  // 1024x768 monitor, which the window covers exactly.
  ASSERT_EQ(preview.primary->Blt(nullptr, preview.offscreen, nullptr, DDBLT_ASYNC, nullptr), DD_OK);
  ASSERT_TRUE(Kr4ReadWindow(window, &shown));
  ASSERT_EQ(shown.bgrx.size(), size_t(1024) * 768);
  double squares = 0;
  for (size_t i = 0; i < shown.bgrx.size(); ++i)
    for (int shift : {0, 8, 16}) {
      double d = Channel(shown.bgrx[i], shift) - Channel(Pixel(picture.stretched, i), shift);
      squares += d * d;
    }
  // Each pixel adds three squared differences, one per channel, so the mean is taken over three
  // times the pixel count.
  double mse = squares / (shown.bgrx.size() * 3.0);
  // The peak signal-to-noise ratio in decibels. A limit of 30 allows a mean square error of about
  // 65, as 255 * 255 / 65 is roughly 1000. The floor of 1e-9 avoids dividing by zero when the
  // pictures are identical.
  EXPECT_GE(10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)), 30.0);
  DestroyWindow(window);
}

// A flat colour, as YUY2 bytes.
std::vector<BYTE> Flat(int width, int height, BYTE y, BYTE u, BYTE v) {
  // Each step writes four bytes, Y U Y V, for two pixels that share one U and one V. The pixel
  // count must therefore be even; 64x64 gives 8192 bytes in 2048 steps.
  std::vector<BYTE> bytes(size_t(width) * height * 2);
  for (size_t i = 0; i < bytes.size(); i += 4)
    bytes[i] = bytes[i + 2] = y, bytes[i + 1] = u, bytes[i + 3] = v;
  return bytes;
}

TEST_F(DirectDrawTest, WindowAcrossBothMonitorsIsBlittedOnEachInItsCoordinates) {
  // The window spans x 900..1200: 124 pixels on the left monitor, 176 on the right.
  const RECT area{900, 100, 1200, 300};
  HWND window = gui_test::MakeWindow(area.left, area.top, 300, 200);
  std::vector<Device> devices = Devices(module_);
  Preview left(module_, &devices[1].guid, window, 64, 64);
  Preview right(module_, &devices[2].guid, window, 64, 64);
  // Luma 235 with both chroma values at 128 is white in video range, so it is expected to appear
  // as 0xFFFFFF.
  std::vector<BYTE> white = Flat(64, 64, 235, 128, 128);
  left.Fill(white, 64, 64);
  right.Fill(white, 64, 64);

  // Each device's destination: the window in that monitor's coordinates, all of it,
  // as a preview gives it; the primary shows only the monitor's part.
  RECT onLeft = area,
       onRight{area.left - kRight.left, area.top, area.right - kRight.left, area.bottom};
  // The left monitor starts at the desktop's origin, so its rectangle is the window's own. The
  // right one runs from 900 - 1024 = -124 to 1200 - 1024 = 176, and only columns 0 to 175 fall on
  // that monitor.
  ASSERT_EQ(left.primary->Blt(&onLeft, left.offscreen, nullptr, DDBLT_ASYNC, nullptr), DD_OK);
  ASSERT_EQ(right.primary->Blt(&onRight, right.offscreen, nullptr, DDBLT_ASYNC, nullptr), DD_OK);

  Kr4Pixels desktop = Kr4ReadDesktop();
  auto at = [&desktop](int x, int y) { return desktop.bgrx[size_t(y) * desktop.width + x]; };
  // The first and last columns on each monitor: 900 and 1023 on the left, 1024 and 1199 on the
  // right. A gap or an offset at the seam would show at 1023 or 1024.
  for (int x : {900, 1023, 1024, 1199}) EXPECT_EQ(at(x, 150), 0xFFFFFFu) << "x " << x;
  // One column beyond either edge must stay unpainted; the right edge, 1200, is exclusive.
  EXPECT_NE(at(899, 150), 0xFFFFFFu);
  EXPECT_NE(at(1200, 150), 0xFFFFFFu);
  DestroyWindow(window);
}

TEST_F(DirectDrawTest, NothingChangesOutsideTheClipperWindow) {
  HWND window = gui_test::MakeWindow(100, 100, 200, 100);
  Preview preview(module_, nullptr, window, 64, 64);
  preview.Fill(Flat(64, 64, 235, 128, 128), 64, 64);
  // Taken after the window exists, so its appearance isn't counted as a change and any difference
  // outside comes from the blit.
  Kr4Pixels before = Kr4ReadDesktop();
  RECT wide{0, 0, 600, 400};  // far beyond the window
  ASSERT_EQ(preview.primary->Blt(&wide, preview.offscreen, nullptr, DDBLT_ASYNC, nullptr), DD_OK);
  Kr4Pixels after = Kr4ReadDesktop();
  // Outside the window a pixel counts if it changed; inside it counts if it is white. The window
  // covers x 100 to 299 and y 100 to 199, hence the 200 * 100 expected below.
  int changedOutside = 0, inside = 0;
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x) {
      size_t i = size_t(y) * after.width + x;
      bool in = x >= 100 && x < 300 && y >= 100 && y < 200;
      if (in) inside += after.bgrx[i] == 0xFFFFFFu;
      else changedOutside += after.bgrx[i] != before.bgrx[i];
    }
  EXPECT_EQ(changedOutside, 0);
  EXPECT_EQ(inside, 200 * 100);
  DestroyWindow(window);
}

TEST_F(DirectDrawTest, PrimaryIsLostUntilRestored) {
  HWND window = gui_test::MakeWindow(0, 0, 64, 64);
  Preview preview(module_, nullptr, window, 64, 64);
  EXPECT_EQ(preview.primary->IsLost(), DD_OK);
  // Only primaries are lost; the off-screen surface stays usable, as the check on it shows.
  Kr4LoseDirectDrawPrimaries();
  EXPECT_EQ(preview.primary->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(preview.offscreen->IsLost(), DD_OK);
  // A blit to a lost primary reports the loss and does not restore it, so the next IsLost gives
  // the same answer.
  EXPECT_EQ(preview.primary->Blt(nullptr, preview.offscreen, nullptr, DDBLT_ASYNC, nullptr),
            DDERR_SURFACELOST);
  EXPECT_EQ(preview.primary->IsLost(), DDERR_SURFACELOST);

  Kr4DirectDrawFaults faults;
  // A restore that fails with the injected code must leave the primary lost; it recovers only
  // after the fault is cleared and the restore repeated.
  faults.restore = DDERR_OUTOFVIDEOMEMORY;
  Kr4SetDirectDrawFaults(faults);
  EXPECT_EQ(preview.draw->RestoreAllSurfaces(), DDERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(preview.primary->IsLost(), DDERR_SURFACELOST);
  Kr4SetDirectDrawFaults(Kr4DirectDrawFaults{});
  EXPECT_EQ(preview.draw->RestoreAllSurfaces(), DD_OK);
  EXPECT_EQ(preview.primary->IsLost(), DD_OK);
  EXPECT_EQ(preview.primary->Blt(nullptr, preview.offscreen, nullptr, DDBLT_ASYNC, nullptr), DD_OK);
  DestroyWindow(window);
}

TEST_F(DirectDrawTest, OffscreenCreationFailsWithTheInjectedCode) {
  IDirectDraw7* draw = nullptr;
  ASSERT_EQ(module_.create(nullptr, reinterpret_cast<LPVOID*>(&draw), IID_IDirectDraw7, nullptr),
            DD_OK);
  DDSURFACEDESC2 d = OffscreenDescription(64, 64);
  IDirectDrawSurface7* surface = nullptr;
  // Nothing has set a cooperative level yet, and that alone makes this call fail: the same
  // description succeeds at the end of the test.
  EXPECT_EQ(draw->CreateSurface(&d, &surface, nullptr), DDERR_NOCOOPERATIVELEVELSET);
  ASSERT_EQ(draw->SetCooperativeLevel(0, DDSCL_NORMAL), DD_OK);
  Kr4DirectDrawFaults faults;
  faults.createOffscreen = DDERR_OUTOFVIDEOMEMORY;
  Kr4SetDirectDrawFaults(faults);
  EXPECT_EQ(draw->CreateSurface(&d, &surface, nullptr), DDERR_OUTOFVIDEOMEMORY);
  // Neither failed call may have stored a pointer, since the caller would have nothing valid to
  // release.
  EXPECT_EQ(surface, nullptr);
  Kr4SetDirectDrawFaults(Kr4DirectDrawFaults{});
  ASSERT_EQ(draw->CreateSurface(&d, &surface, nullptr), DD_OK);
  surface->Release();
  draw->Release();
}

TEST_F(DirectDrawTest, CallsOutsideThePreviewsPathAnswerTheirCodes) {
  HWND window = gui_test::MakeWindow(0, 0, 64, 64);
  Preview preview(module_, nullptr, window, 64, 64);
  DDSURFACEDESC2 d = Description();
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* second = nullptr;
  // This device already has its primary, made by Preview. The failed creations leave nothing in
  // second, so it is not released.
  EXPECT_EQ(preview.draw->CreateSurface(&d, &second, nullptr), DDERR_PRIMARYSURFACEALREADYEXISTS);
  d = OffscreenDescription(64, 64);
  // The same size and bit count as the accepted format with only the byte order changed, so the
  // code alone causes the refusal.
  d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('U', 'Y', 'V', 'Y');
  EXPECT_EQ(preview.draw->CreateSurface(&d, &second, nullptr), DDERR_INVALIDPIXELFORMAT);

  DDSURFACEDESC2 locked = Description();
  // While the surface is locked, both a second lock and a blit that reads from it are refused as
  // busy.
  ASSERT_EQ(preview.offscreen->Lock(nullptr, &locked, DDLOCK_WRITEONLY, 0), DD_OK);
  EXPECT_EQ(preview.offscreen->Lock(nullptr, &locked, DDLOCK_WRITEONLY, 0), DDERR_SURFACEBUSY);
  EXPECT_EQ(preview.primary->Blt(nullptr, preview.offscreen, nullptr, DDBLT_ASYNC, nullptr),
            DDERR_SURFACEBUSY);
  // Unlocked so that the answers below don't come from the lock.
  ASSERT_EQ(preview.offscreen->Unlock(nullptr), DD_OK);

  // One column wider than the 64-pixel source: a source rectangle that reaches outside is refused,
  // not clipped.
  RECT outside{0, 0, 65, 64};
  EXPECT_EQ(preview.primary->Blt(nullptr, preview.offscreen, &outside, DDBLT_ASYNC, nullptr),
            DDERR_INVALIDRECT);
  // This clipper has neither a window nor a clip list. It replaces the one Preview set, and the
  // blit then has no area to draw in.
  IDirectDrawClipper* bare = nullptr;
  ASSERT_EQ(preview.draw->CreateClipper(0, &bare, nullptr), DD_OK);
  ASSERT_EQ(preview.primary->SetClipper(bare), DD_OK);
  bare->Release();
  EXPECT_EQ(preview.primary->Blt(nullptr, preview.offscreen, nullptr, DDBLT_ASYNC, nullptr),
            DDERR_NOCLIPLIST);
  DestroyWindow(window);
}

TEST_F(DirectDrawTest, AbsentModuleOrEntryPointIsNotFound) {
  Kr4DirectDrawFaults faults;
  // Only the named entry point disappears; the other is still found through the same handle.
  faults.missingEntry = "DirectDrawCreateEx";
  Kr4SetDirectDrawFaults(faults);
  EXPECT_EQ(GetProcAddress(module_.handle, "DirectDrawCreateEx"), nullptr);
  EXPECT_NE(GetProcAddress(module_.handle, "DirectDrawEnumerateExA"), nullptr);

  faults = Kr4DirectDrawFaults{};
  faults.absent = TRUE;
  Kr4SetDirectDrawFaults(faults);
  // The load fails even though the fixture already holds the module, so the fault applies to each
  // new load and not just the first.
  EXPECT_EQ(LoadLibraryA("ddraw.dll"), HMODULE(nullptr));
  Kr4SetDirectDrawFaults(Kr4DirectDrawFaults{});
  // The upper-case name shows that module names are matched without regard to case. This load is
  // paired with its own FreeLibrary; the fixture releases the other one.
  HMODULE again = LoadLibraryA("DDRAW.DLL");
  EXPECT_NE(again, HMODULE(nullptr));
  EXPECT_NE(GetProcAddress(again, "DirectDrawCreateEx"), nullptr);
  FreeLibrary(again);
}

}  // namespace
