// The DirectDraw preview: each picture goes as YUY2 into an off-screen surface of every
// display device (one per monitor) and is blitted, scaled by the blitter, onto the part of
// each primary surface that the video window covers.
#pragma once

#include <memory>
#include <vector>

#include "gui/ddraw.h"
#include "stream_components/preview/base_preview.h"
#include "stream_components/preview/preview_window.h"
#include "win32/module.h"

class CDDrawPreview : public CBasePreview {
 public:
  explicit CDDrawPreview(const PreviewSetup& setup);
  ~CDDrawPreview() override;
  CDDrawPreview(const CDDrawPreview&) = delete;
  CDDrawPreview& operator=(const CDDrawPreview&) = delete;

  BOOL InitPreview() override;
  BOOL ReleasePreview() override;
  BOOL SetPacket(IStreamPacket* packet) override;
  BOOL Paint() override;

  HWND Window() const override;

 private:
  struct Device {
    GUID guid{};
    HMONITOR monitor = 0;
    IDirectDraw7* directDraw = nullptr;
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* offscreen = nullptr;
  };

  // The blits are clipped to the host's window, or to the video window without one.
  HWND ClipWindow() const;
  static BOOL Enumerated(GUID* guid, LPSTR, LPSTR, LPVOID self, HMONITOR monitor);
  bool CreateDevice(Device& device, LPDIRECTDRAWCREATEEX create);
  bool CreateSurfaces(Device& device);
  void CreateOffscreen(Device& device);
  // Follows the render's window rectangle, corrected for the parent's caption and frame.
  void MoveWindow(const RECT& target);
  // The video window on the desktop, 352 x 288 at the origin when it cannot be read.
  RECT Destination() const;
  bool Copy(Device& device, const BYTE* picture, bool fields);
  // False when restoring failed and everything was released.
  bool Restore(Device& device);

  HWND parent_;
  HANDLE renderMutex_;
  PreviewWindow window_;
  VIDEOINFOHEADER2 format_;
  BOOL initialised_ = FALSE;
  RECT source_{};
  int width_ = 0, height_ = 0;
  HMODULE library_ = nullptr;
  std::vector<Device> devices_;
  HRESULT enumeration_ = S_OK;
};

// The rectangle in the monitor's coordinates; false when it does not meet the monitor (no
// monitor: the primary screen).
BOOL MonitorRelativeRect(const RECT& rect, HMONITOR monitor, RECT* out);
