// The video decoder filter's identifiers and its private settings interface, for
// applications and property pages that drive a Kalemdec filter.
#pragma once

#include "dshow/dshow.h"

DEFINE_GUID(CLSID_KalemMpegVideoDecoder, 0xB5870621, 0xB034, 0x11D4, 0xAC, 0xA3, 0x00, 0x20, 0x78,
            0xE1, 0x2C, 0xD1);
DEFINE_GUID(CLSID_KalemDecoderSourceInfoPage, 0xB5870622, 0xB034, 0x11D4, 0xAC, 0xA3, 0x00, 0x20,
            0x78, 0xE1, 0x2C, 0xD1);
DEFINE_GUID(CLSID_KalemDecoderInfoPage, 0xB5870623, 0xB034, 0x11D4, 0xAC, 0xA3, 0x00, 0x20, 0x78,
            0xE1, 0x2C, 0xD1);
DEFINE_GUID(CLSID_KalemDecoderParametersPage, 0xB5870624, 0xB034, 0x11D4, 0xAC, 0xA3, 0x00, 0x20,
            0x78, 0xE1, 0x2C, 0xD1);
// The settings interface shares its value with the Parameters page's class.
DEFINE_GUID(IID_IMpegVideoDecoderSettings, 0xB5870624, 0xB034, 0x11D4, 0xAC, 0xA3, 0x00, 0x20, 0x78,
            0xE1, 0x2C, 0xD1);

// Output format indices: 1 YV12, 2 YUY2, 3 UYVY, 4 RGB565, 5 RGB555, 6 RGB32, 7 RGB24,
// 8 none of them. Per-format values come in the order RGB555, RGB565, RGB24, RGB32, YV12,
// UYVY, YUY2: bits 0-3 the interlace modes downstream accepted (1 weave, 2 bob, 4 both),
// bits 4-7 the chosen mode.
struct IMpegVideoDecoderSettings : IUnknown {
  // 1 before any stream was seen.
  virtual HRESULT STDMETHODCALLTYPE
  GetSequenceHeaderInfo(DWORD* streamKind, DWORD* horizontalSizeValue, DWORD* verticalSizeValue,
                        DWORD* horizontalSize, DWORD* verticalSize, DWORD* aspectRatio,
                        DWORD* frameRateCode, DWORD* bitRateValue, DWORD* vbvBufferSize,
                        DWORD* constrained, DWORD* loadIntraMatrix, DWORD* loadNonIntraMatrix) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetSequenceExtensionInfo(DWORD* profileAndLevel, DWORD* progressiveSequence, DWORD* chromaFormat,
                           DWORD* horizontalSizeExtension, DWORD* verticalSizeExtension,
                           DWORD* bitRateExtension, DWORD* markerBit, DWORD* vbvBufferSizeExtension,
                           DWORD* lowDelay, DWORD* frameRateN, DWORD* frameRateD) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDecoderSettings(DWORD* halfToFull, DWORD* dropFlag,
                                                       DWORD* displayFlag, DWORD* pictureTypes,
                                                       DWORD* outputOrder, DWORD* frameStoreKind,
                                                       DWORD* preferredFormat, DWORD* ignoreQuality,
                                                       LONG* brightness, LONG* contrast) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDecoderSettings(DWORD halfToFull, DWORD dropFlag,
                                                       DWORD displayFlag, DWORD pictureTypes,
                                                       DWORD outputOrder, DWORD frameStoreKind,
                                                       DWORD preferredFormat, DWORD ignoreQuality,
                                                       LONG brightness, LONG contrast) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputFormatInfo(DWORD* formatIndex, DWORD* interlaceMode,
                                                        LONGLONG* delivered, LONGLONG* dropped,
                                                        DWORD* running) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFormatSettings(DWORD* rgb555, DWORD* rgb565, DWORD* rgb24,
                                                      DWORD* rgb32, DWORD* yv12, DWORD* uyvy,
                                                      DWORD* yuy2) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFormatSettings(DWORD rgb555, DWORD rgb565, DWORD rgb24,
                                                      DWORD rgb32, DWORD yv12, DWORD uyvy,
                                                      DWORD yuy2) = 0;
};
KR4_INTERFACE_ID(IMpegVideoDecoderSettings, IID_IMpegVideoDecoderSettings)
