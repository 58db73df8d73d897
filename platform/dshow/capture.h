// The capture side of the layer: pin categories through IKsPropertySet and a
// capture pin's format through IAMStreamConfig.
#pragma once

#include "dshow/interfaces.h"

DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61,
            0xBE, 0x93);
DEFINE_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11,
            0x89, 0x56);
DEFINE_GUID(AMPROPSETID_Pin, 0x9B00F101, 0x1567, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61,
            0xC5);
DEFINE_GUID(PIN_CATEGORY_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC,
            0x16, 0xBA);

#define AMPROPERTY_PIN_CATEGORY 0
#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2

struct IKsPropertySet : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD id, LPVOID instance,
                                        DWORD instanceLength, LPVOID data, DWORD dataLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID instance,
                                        DWORD instanceLength, LPVOID data, DWORD dataLength,
                                        DWORD* returned) = 0;
  virtual HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;
};
KR4_INTERFACE_ID(IKsPropertySet, IID_IKsPropertySet)

struct IAMStreamConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) = 0;
  // The current format in a new type (DeleteMediaType frees it).
  virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;
};
KR4_INTERFACE_ID(IAMStreamConfig, IID_IAMStreamConfig)

// The null renderer: takes any type and drops every sample; reports EC_COMPLETE
// at the end of the stream once running. Made by CoCreateInstance, as the
// filter graph is by CLSID_FilterGraph.
DEFINE_GUID(CLSID_NullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03,
            0x9E, 0x37);

#define MAX_ERROR_TEXT_LEN 160
// A line of text for a result code of the layer (a general one for others),
// cut to fit `length` characters with its terminator; the characters written.
DWORD AMGetErrorText(HRESULT hr, char* text, DWORD length);
