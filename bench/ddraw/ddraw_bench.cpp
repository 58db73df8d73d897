// A preview's paint: its off-screen YUY2 picture blitted onto the primary surface.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gui/ddraw.h"
#include "gui/internal/gui.h"

namespace {

// Times a stretched blit of a 720 x 576 YUY2 picture onto a 1024 x 768 area of the primary
// surface. The window, DirectDraw object, clipped primary surface and filled off-screen surface
// are set up once, so the loop holds nothing but the blit.
void StretchedBlit(benchmark::State& state) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.lpszClassName = "Kr4BenchPreview";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, "Kr4BenchPreview", "", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, 0,
                                0, nullptr, nullptr);
  IDirectDraw7* draw = nullptr;
  DirectDrawCreateEx(nullptr, reinterpret_cast<LPVOID*>(&draw), IID_IDirectDraw7, nullptr);
  // Has to come before the first CreateSurface, which fails while no cooperative level is set.
  draw->SetCooperativeLevel(window, DDSCL_NORMAL);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_LIVEVIDEO;
  IDirectDrawSurface7* primary = nullptr;
  draw->CreateSurface(&d, &primary, nullptr);
  IDirectDrawClipper* clipper = nullptr;
  draw->CreateClipper(0, &clipper, nullptr);
  clipper->SetHWnd(0, window);
  primary->SetClipper(clipper);
  // The primary surface holds its own reference to the clipper, so only the local one is dropped
  // here.
  clipper->Release();
  // The descriptor is reused, so the flags must now also announce the size and pixel format fields
  // filled in below.
  d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  d.dwWidth = 720, d.dwHeight = 576;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  IDirectDrawSurface7* offscreen = nullptr;
  if (FAILED(draw->CreateSurface(&d, &offscreen, nullptr))) {
    state.SkipWithError("no off-screen surface");
    return;
  }
  DDSURFACEDESC2 locked{};
  locked.dwSize = sizeof locked;
  offscreen->Lock(nullptr, &locked, DDLOCK_WRITEONLY, 0);
  // Values run from 16 to 235: row 219 gets 235 and row 220 starts again at 16. Rows are lPitch
  // bytes apart, which may exceed the 1440 bytes of picture.
  for (int y = 0; y < 576; ++y)  // a ramp, so no row converts like the last
    std::memset(static_cast<BYTE*>(locked.lpSurface) + y * locked.lPitch, 16 + y % 220, 1440);
  offscreen->Unlock(nullptr);
  RECT to{0, 0, 1024, 768};
  for (auto _ : state) primary->Blt(&to, offscreen, nullptr, DDBLT_ASYNC, nullptr);
  offscreen->Release();
  primary->Release();
  draw->Release();
  DestroyWindow(window);
}
// Wall-clock time also counts waiting, which the thread's CPU time would leave out.
BENCHMARK(StretchedBlit)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
