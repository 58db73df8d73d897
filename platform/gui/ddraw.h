// The part of DirectDraw 7 that a windowed video preview uses, behind the built-in
// module "ddraw.dll" (LoadLibrary finds it while this layer is loaded).
//
// One display device per monitor of the desktop. A device's primary surface is that
// monitor's part of the desktop framebuffer; an off-screen plain surface is YUY2 with a
// padded pitch. Blt copies an off-screen surface onto a primary one: YUY2 to BGRX by
// BT.601 studio range, stretched by the nearest sample, clipped to the clipper's window
// (its visible client area) on that monitor; DDBLT_ASYNC completes at once.
// Records keep their Windows field order and flag values; pointer fields are 64-bit, so
// dwSize is sizeof.
#pragma once

#include <cstddef>

#include "com/hresult.h"
#include "com/unknown.h"
#include "gui/types.h"

typedef struct _DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY;

typedef struct _DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  union {
    DWORD dwRGBBitCount;
    DWORD dwYUVBitCount;
  };
  union {
    DWORD dwRBitMask;
    DWORD dwYBitMask;
  };
  union {
    DWORD dwGBitMask;
    DWORD dwUBitMask;
  };
  union {
    DWORD dwBBitMask;
    DWORD dwVBitMask;
  };
  union {
    DWORD dwRGBAlphaBitMask;
    DWORD dwYUVAlphaBitMask;
  };
} DDPIXELFORMAT;
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT layout");

typedef struct _DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
} DDSCAPS2;

typedef struct _DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  union {
    LONG lPitch;
    DWORD dwLinearSize;
  };
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
} DDSURFACEDESC2, *LPDDSURFACEDESC2;
static_assert(offsetof(DDSURFACEDESC2, lpSurface) == 40, "DDSURFACEDESC2 layout");
static_assert(offsetof(DDSURFACEDESC2, ddpfPixelFormat) == 80, "DDSURFACEDESC2 layout");

#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_LPSURFACE 0x00000800u
#define DDSD_PIXELFORMAT 0x00001000u

#define DDPF_FOURCC 0x00000004u
#define DDPF_RGB 0x00000040u
#define MAKEFOURCC(a, b, c, d) \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))

#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_VISIBLE 0x00008000u
#define DDSCAPS_LIVEVIDEO 0x00080000u

#define DDSCL_NORMAL 0x00000008u
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDBLT_ASYNC 0x00000200u
#define DDBLT_WAIT 0x01000000u
#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001u

// Results.
#define DD_OK S_OK
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_GENERIC E_FAIL
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define MAKE_DDHRESULT(code) ((HRESULT)(0x88760000u + (code)))
#define DDERR_INCOMPATIBLEPRIMARY MAKE_DDHRESULT(95)
#define DDERR_INVALIDCAPS MAKE_DDHRESULT(100)
#define DDERR_INVALIDCLIPLIST MAKE_DDHRESULT(110)
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_NOALPHAHW MAKE_DDHRESULT(180)
#define DDERR_NOCLIPLIST MAKE_DDHRESULT(205)
#define DDERR_NOCOOPERATIVELEVELSET MAKE_DDHRESULT(212)
#define DDERR_NOEXCLUSIVEMODE MAKE_DDHRESULT(225)
#define DDERR_NOFLIPHW MAKE_DDHRESULT(230)
#define DDERR_NOMIRRORHW MAKE_DDHRESULT(250)
#define DDERR_NOOVERLAYHW MAKE_DDHRESULT(260)
#define DDERR_NORASTEROPHW MAKE_DDHRESULT(280)
#define DDERR_NOROTATIONHW MAKE_DDHRESULT(290)
#define DDERR_NOSTRETCHHW MAKE_DDHRESULT(310)
#define DDERR_NOZBUFFERHW MAKE_DDHRESULT(340)
#define DDERR_OUTOFVIDEOMEMORY MAKE_DDHRESULT(380)
#define DDERR_SURFACEBUSY MAKE_DDHRESULT(430)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_WASSTILLDRAWING MAKE_DDHRESULT(540)
#define DDERR_NODIRECTDRAWHW MAKE_DDHRESULT(563)
#define DDERR_PRIMARYSURFACEALREADYEXISTS MAKE_DDHRESULT(564)
#define DDERR_NOEMULATION MAKE_DDHRESULT(565)
#define DDERR_NOBLTHW MAKE_DDHRESULT(575)
#define DDERR_NODDROPSHW MAKE_DDHRESULT(576)
#define DDERR_UNSUPPORTEDMODE MAKE_DDHRESULT(590)
#define DDERR_NOMIPMAPHW MAKE_DDHRESULT(591)

DEFINE_GUID(IID_IDirectDraw7, 0x15E65EC0, 0x3B9C, 0x11D2, 0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA,
            0x5B);
DEFINE_GUID(IID_IDirectDrawSurface7, 0x06675A80, 0x3B9B, 0x11D2, 0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97,
            0xEA, 0x5B);
DEFINE_GUID(IID_IDirectDrawClipper, 0x6C14DB85, 0xA733, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B,
            0xE5, 0x60);

// Only passed as null: no blit effects.
struct _DDBLTFX;
typedef struct _DDBLTFX DDBLTFX;

// The interfaces hold the operations a preview calls, in their Windows order.
struct IDirectDrawClipper : IUnknown {
  // flags must be 0; a null window leaves the clipper without a clip list.
  virtual HRESULT STDMETHODCALLTYPE SetHWnd(DWORD flags, HWND window) = 0;
};
KR4_INTERFACE_ID(IDirectDrawClipper, IID_IDirectDrawClipper)

struct IDirectDrawSurface7 : IUnknown {
  // Rectangles may be null for the whole surface; DDBLT_ASYNC and DDBLT_WAIT only.
  virtual HRESULT STDMETHODCALLTYPE Blt(LPRECT destination, IDirectDrawSurface7* source,
                                        LPRECT sourceRect, DWORD flags, DDBLTFX* effects) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSurfaceDesc(LPDDSURFACEDESC2 description) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsLost() = 0;
  // Off-screen surfaces only; the event must be null.
  virtual HRESULT STDMETHODCALLTYPE Lock(LPRECT rect, LPDDSURFACEDESC2 description, DWORD flags,
                                         HANDLE event) = 0;
  virtual HRESULT STDMETHODCALLTYPE Restore() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClipper(IDirectDrawClipper* clipper) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock(LPRECT rect) = 0;
};
KR4_INTERFACE_ID(IDirectDrawSurface7, IID_IDirectDrawSurface7)

struct IDirectDraw7 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateClipper(DWORD flags, IDirectDrawClipper** clipper,
                                                  IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSurface(LPDDSURFACEDESC2 description,
                                                  IDirectDrawSurface7** surface,
                                                  IUnknown* outer) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreAllSurfaces() = 0;
};
KR4_INTERFACE_ID(IDirectDraw7, IID_IDirectDraw7)

// The module's two entry points, as GetProcAddress gives them.
typedef BOOL (*LPDDENUMCALLBACKEXA)(GUID* guid, LPSTR description, LPSTR driverName, LPVOID context,
                                    HMONITOR monitor);
// Without DDENUM_ATTACHEDSECONDARYDEVICES only the primary display driver (no GUID, no
// monitor); with it, that entry and then one per monitor with its GUID and monitor.
// The callback returns FALSE to stop.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags);
// A null GUID names the primary monitor's device. IID_IDirectDraw7 only, no aggregation.
HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* directDraw, REFIID iid, IUnknown* outer);
typedef HRESULT (*LPDIRECTDRAWENUMERATEEXA)(LPDDENUMCALLBACKEXA, LPVOID, DWORD);
typedef HRESULT (*LPDIRECTDRAWCREATEEX)(GUID*, LPVOID*, REFIID, IUnknown*);

// Faults tests inject; a default-constructed record clears them.
struct Kr4DirectDrawFaults {
  HRESULT createOffscreen = DD_OK;     // creating an off-screen surface fails with it
  HRESULT restore = DD_OK;             // Restore and RestoreAllSurfaces fail with it
  BOOL absent = FALSE;                 // LoadLibrary("ddraw.dll") finds nothing
  const char* missingEntry = nullptr;  // GetProcAddress of that entry point gives null
};
void Kr4SetDirectDrawFaults(const Kr4DirectDrawFaults& faults);
// Every primary surface that exists now reports DDERR_SURFACELOST until it is restored,
// as after a display change.
void Kr4LoseDirectDrawPrimaries();
