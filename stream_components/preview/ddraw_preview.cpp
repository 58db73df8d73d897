/*
 * Shows pictures through DirectDraw in a window that may span several monitors, with one device
 * entry for each. InitPreview loads the library, enumerates the devices and gives each a primary
 * and an off-screen surface. SetPacket converts a picture into the off-screen surfaces, and Paint
 * later blits them to the screen; both work under the render mutex. ReleasePreview undoes any
 * stage of the setup, so a failed start and a lost display can both go through it.
 */
#include "stream_components/preview/ddraw_preview.h"

#include <cstring>

#include "gui/user.h"
#include "stream_components/preview/ddraw_errors.h"
#include "stream_components/preview/yuy2_kernels.h"
#include "win32/debug.h"
#include "win32/sync.h"

namespace {

// An all-zero GUID marks the primary display driver, which DirectDraw enumerates without a GUID
// and creates from a null one.
bool IsZero(const GUID& guid) {
  static const GUID zero{};
  return std::memcmp(&guid, &zero, sizeof guid) == 0;
}

// Reports the code only when it is a failure; the comma then makes the whole expression true.
// Calls tested with plain FAILED stay silent.
bool Failed(HRESULT hr) { return FAILED(hr) && (ReportDirectDrawError(hr), true); }

}  // namespace

// Moves a screen rectangle to the monitor's own origin: on a monitor that starts at x = 1920, a
// left edge of 2000 becomes 80. Rectangles that only touch the edge do not count, and then *out is
// not written. The result may reach beyond the monitor.
BOOL MonitorRelativeRect(const RECT& rect, HMONITOR monitor, RECT* out) {
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor && GetMonitorInfoA(monitor, &info)) area = info.rcMonitor;
  if (rect.right <= area.left || rect.left >= area.right || rect.bottom <= area.top ||
      rect.top >= area.bottom)
    return FALSE;
  *out = RECT{rect.left - area.left, rect.top - area.top, rect.right - area.left,
              rect.bottom - area.top};
  return TRUE;
}

CDDrawPreview::CDDrawPreview(const PreviewSetup& setup)
    : parent_(setup.parent),
      renderMutex_(setup.renderMutex),
      window_(setup.instance),
      format_(*setup.format) {
  // The window must exist before InitPreview, because without a parent its handle goes to the
  // cooperative level and the clipper.
  window_.Place(parent_, format_.rcTarget, true);
  // Shown, the window's place is black until the first picture is blitted onto it.
  window_.ShowWithoutActivation();
  const BOOL ready = InitPreview();
  if (!ready) {
    OutputDebugStringA("FAILED to create initialize DirectDraw\n");
    ReleasePreview();
  }
  // A constructor has no return value, so success is told through the caller's pointer, if one is
  // given.
  if (setup.result) *setup.result = ready ? S_OK : E_FAIL;
}

CDDrawPreview::~CDDrawPreview() { ReleasePreview(); }

HWND CDDrawPreview::Window() const { return window_.Handle(); }

HWND CDDrawPreview::ClipWindow() const { return parent_ ? parent_ : window_.Handle(); }

// Called back by DirectDraw during the enumeration in InitPreview, with the object passed as the
// context pointer. Returning TRUE asks for the next device.
BOOL CDDrawPreview::Enumerated(GUID* guid, LPSTR, LPSTR, LPVOID self, HMONITOR monitor) {
  std::vector<Device>& devices = static_cast<CDDrawPreview*>(self)->devices_;
  // The primary display driver's entry gives way to the first device with its own GUID.
  if (!devices.empty() && IsZero(devices.front().guid)) devices.erase(devices.begin());
  Device device;
  if (guid) device.guid = *guid;
  device.monitor = monitor;
  devices.push_back(device);
  return TRUE;
}

bool CDDrawPreview::CreateDevice(Device& device, LPDIRECTDRAWCREATEEX create) {
  void* made = nullptr;
  if (Failed(
          create(IsZero(device.guid) ? nullptr : &device.guid, &made, IID_IDirectDraw7, nullptr)))
    return false;
  // Stored before the next call can fail, so that ReleasePreview finds and releases it.
  device.directDraw = static_cast<IDirectDraw7*>(made);
  return !Failed(device.directDraw->SetCooperativeLevel(ClipWindow(), DDSCL_NORMAL));
}

bool CDDrawPreview::CreateSurfaces(Device& device) {
  DDSURFACEDESC2 description{};
  description.dwSize = sizeof description;
  description.dwFlags = DDSD_CAPS;
  description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_LIVEVIDEO;
  if (Failed(device.directDraw->CreateSurface(&description, &device.primary, nullptr)) ||
      Failed(device.primary->GetSurfaceDesc(&description)))
    return false;
  IDirectDrawClipper* clipper = nullptr;
  if (Failed(device.directDraw->CreateClipper(0, &clipper, nullptr))) return false;
  const bool clipped =
      !Failed(clipper->SetHWnd(0, ClipWindow())) && !Failed(device.primary->SetClipper(clipper));
  // The primary surface holds its own reference once the clipper is attached, so this one is given
  // back on success and failure alike.
  clipper->Release();
  if (!clipped) return false;
  CreateOffscreen(device);
  return true;
}

// Not checked: a device without an off-screen surface is passed over.
void CDDrawPreview::CreateOffscreen(Device& device) {
  DDSURFACEDESC2 description{};
  description.dwSize = sizeof description;
  description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  description.dwWidth = DWORD(width_);
  description.dwHeight = DWORD(height_);
  description.ddpfPixelFormat.dwSize = sizeof description.ddpfPixelFormat;
  description.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  description.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
  description.ddpfPixelFormat.dwYUVBitCount = 16;
  description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  // Null is the mark of a device without an off-screen surface, which SetPacket and Paint test
  // before use.
  device.offscreen = nullptr;
  if (FAILED(device.directDraw->CreateSurface(&description, &device.offscreen, nullptr)))
    device.offscreen = nullptr;
}

// On failure the devices and the library obtained so far stay in place; both callers then run
// ReleasePreview. A second call after success does nothing.
BOOL CDDrawPreview::InitPreview() {
  if (initialised_) return TRUE;
  // The size is fixed by the format given at construction. Surfaces and conversion depend on it,
  // so SetPacket refuses pictures of another size.
  width_ = format_.rcSource.right - format_.rcSource.left;
  height_ = format_.rcSource.bottom - format_.rcSource.top;
  library_ = LoadLibraryA("ddraw.dll");
  if (!library_) return FALSE;
  auto enumerate = reinterpret_cast<LPDIRECTDRAWENUMERATEEXA>(
      GetProcAddress(library_, "DirectDrawEnumerateExA"));
  auto create =
      reinterpret_cast<LPDIRECTDRAWCREATEEX>(GetProcAddress(library_, "DirectDrawCreateEx"));
  if (!enumerate || !create) return FALSE;
  enumeration_ = S_OK;
  if (FAILED(enumerate(&Enumerated, this, DDENUM_ATTACHEDSECONDARYDEVICES)) || FAILED(enumeration_))
    return FALSE;
  for (Device& device : devices_)
    if (!CreateDevice(device, create)) return FALSE;
  for (Device& device : devices_)
    if (!CreateSurfaces(device)) return FALSE;
  source_ = RECT{0, 0, width_, height_};
  initialised_ = TRUE;
  return TRUE;
}

// Surfaces go before the DirectDraw object that made them, and the library goes last because the
// objects' code lies in it. Repeated calls are harmless, since the list is then empty and the
// library handle null.
BOOL CDDrawPreview::ReleasePreview() {
  initialised_ = FALSE;
  for (Device& device : devices_) {
    if (device.offscreen) device.offscreen->Release();
    if (device.primary) device.primary->Release();
    if (device.directDraw) {
      device.directDraw->SetCooperativeLevel(ClipWindow(), DDSCL_NORMAL);
      device.directDraw->Release();
    }
  }
  devices_.clear();
  if (library_) FreeLibrary(library_);
  library_ = nullptr;
  return TRUE;
}

// Takes the parent's caption and frame off the target. With a caption of 20 and frames of 4, a
// target of 640 by 480 becomes 632 by 452.
void CDDrawPreview::MoveWindow(const RECT& target) {
  RECT outer = ParentWindowRect(parent_), place = target;
  const DWORD style = parent_ ? DWORD(GetWindowLongA(parent_, GWL_STYLE)) : 0;
  if (style & (WS_CAPTION | WS_SYSMENU)) {
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    // An empty height stays empty, so that the test for an empty target below still recognises it.
    if (place.top != place.bottom) place.bottom -= caption;
    outer.bottom -= caption;
  }
  if (style & WS_THICKFRAME) {
    const int frameX = 2 * GetSystemMetrics(SM_CXFRAME), frameY = 2 * GetSystemMetrics(SM_CYFRAME);
    if (place.left != place.right) place.right -= frameX;
    outer.right -= frameX;
    if (place.top != place.bottom) place.bottom -= frameY;
    outer.bottom -= frameY;
  }
  LONG left = place.left, top = place.top, width = place.right - place.left,
       height = place.bottom - place.top;
  // A target without an area means the whole parent, less its caption and frame.
  if (width == 0 || height == 0)
    left = 0, top = 0, width = outer.right - outer.left, height = outer.bottom - outer.top;
  LONG now[4] = {};
  // Runs for each packet, so the window is moved only when its place or size differs.
  if (window_.Position(&now[0], &now[1], &now[2], &now[3]) && now[0] == left && now[1] == top &&
      now[2] == width && now[3] == height)
    return;
  window_.Move(left, top, width, height);
}

RECT CDDrawPreview::Destination() const {
  RECT place;
  // Screen coordinates, as MonitorRelativeRect expects; the fixed rectangle stands in when the
  // window cannot be asked.
  if (!GetWindowRect(window_.Handle(), &place)) place = RECT{0, 0, 352, 288};
  return place;
}

bool CDDrawPreview::Copy(Device& device, const BYTE* picture, bool fields) {
  DDSURFACEDESC2 description{};
  description.dwSize = sizeof description;
  if (FAILED(device.offscreen->Lock(nullptr, &description, DDLOCK_WRITEONLY, 0))) return false;
  auto* surface = static_cast<BYTE*>(description.lpSurface);
  // The surface's lines may be longer than 2 * width_ bytes, so rows are stepped by the pitch.
  const LONG pitch = description.lPitch;
  if (fields) {
    // The fields lie one after the other in the picture; they are woven line by line.
    preview::Convert422GroupsToYuy2(picture, surface, width_, height_ / 2, 2 * pitch);
    // The second field starts halfway through the picture's 2 * width * height bytes, at 414720
    // for 720 by 576, and fills the odd lines.
    preview::Convert422GroupsToYuy2(picture + static_cast<long>(width_) * height_, surface + pitch,
                                    width_, height_ / 2, 2 * pitch);
  } else {
    preview::Convert422GroupsToYuy2(picture, surface, width_, height_, pitch);
  }
  device.offscreen->Unlock(nullptr);
  return true;
}

BOOL CDDrawPreview::SetPacket(IStreamPacket* packet) {
  // When the mutex is taken elsewhere, the picture is dropped rather than waited for. That returns
  // TRUE, since FALSE is kept for a changed size or a surface that cannot be locked.
  if (!preview::TryMutex(renderMutex_)) return TRUE;
  preview::MutexHeld held(renderMutex_);
  VIDEOINFOHEADER2 format;
  if (!preview::ReadFormat(packet, &format)) return TRUE;
  // Comes before the data test, so a packet without a picture still moves the window, and before
  // Destination, which reads the new place.
  MoveWindow(format.rcTarget);
  LONG length = 0;
  const BYTE* picture = preview::PacketData(packet, &length);
  if (!picture) return TRUE;
  if (format.rcSource.right - format.rcSource.left != width_ ||
      format.rcSource.bottom - format.rcSource.top != height_)
    return FALSE;  // the render makes a new preview for the new size
  if (length < 2 * static_cast<long>(width_) * height_) {
    OutputDebugStringA("*** Preview :: picture shorter than its surface\n");
    return TRUE;
  }
  const RECT destination = Destination();
  // Only monitors the window overlaps get the picture; one it reaches later is filled by a
  // following packet.
  for (Device& device : devices_) {
    RECT onMonitor;
    if (!device.offscreen || !MonitorRelativeRect(destination, device.monitor, &onMonitor))
      continue;
    if (!Copy(device, picture, format.dwInterlaceFlags != 0)) return FALSE;
  }
  source_ = RECT{0, 0, width_, height_};
  return TRUE;
}

// The off-screen surface is made anew rather than restored, so it holds no picture until the next
// SetPacket.
bool CDDrawPreview::Restore(Device& device) {
  if (device.offscreen) device.offscreen->Release();
  device.offscreen = nullptr;
  if (Failed(device.directDraw->RestoreAllSurfaces())) {
    // This empties devices_, so the reference passed in is dead afterwards, and the caller must
    // leave its loop at once.
    ReleasePreview();  // the next paint sets everything up again
    return false;
  }
  CreateOffscreen(device);
  return true;
}

BOOL CDDrawPreview::Paint() {
  if (!initialised_ && !InitPreview()) {
    ReleasePreview();
    return FALSE;
  }
  // Waits as long as needed, unlike SetPacket, which gives up at once.
  WaitForSingleObject(renderMutex_, INFINITE);
  preview::MutexHeld held(renderMutex_);
  const RECT destination = Destination();
  for (Device& device : devices_) {
    RECT onMonitor;
    if (!MonitorRelativeRect(destination, device.monitor, &onMonitor)) continue;
    if (device.primary->IsLost() == DDERR_SURFACELOST) {
      if (!Restore(device)) break;
    } else if (device.offscreen) {
      // Scales the picture to the whole window, in this monitor's coordinates; the clipper keeps
      // the visible part. A device just restored is not blitted in this pass.
      device.primary->Blt(&onMonitor, device.offscreen, &source_, DDBLT_ASYNC, nullptr);
    }
  }
  return TRUE;
}
