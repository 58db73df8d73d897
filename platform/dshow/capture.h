// The capture side of the layer: pin categories through IKsPropertySet, a capture pin's
// format through IAMStreamConfig and its count of frame periods through IAMDroppedFrames.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "com/variant.h"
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
#define E_PROP_SET_UNSUPPORTED ((HRESULT)0x80070492u)
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490u)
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

// What GetStreamCaps gives beside each media type, in the Windows layouts.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels;
  ULONG MaximumChannels;
  ULONG ChannelsGranularity;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
  ULONG SampleFrequencyGranularity;
};
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52);

struct IAMStreamConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) = 0;
  // The current format in a new type (DeleteMediaType frees it).
  virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** type) = 0;
  // The formats SetFormat takes, each with its caps record (of `size` bytes).
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;
};
KR4_INTERFACE_ID(IAMStreamConfig, IID_IAMStreamConfig)

// A capture pin's count of its frame periods: those whose picture it delivered and those it
// lost (no buffer, no taker), up to now or to its stop.
DEFINE_GUID(IID_IAMDroppedFrames, 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11,
            0x89, 0x56);

struct IAMDroppedFrames : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetNumDropped(long* dropped) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumNotDropped(long* delivered) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDroppedInfo(long size, long* frames, long* copied) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAverageFrameSize(long* bytes) = 0;
};
KR4_INTERFACE_ID(IAMDroppedFrames, IID_IAMDroppedFrames)

// The null renderer: takes any type and drops every sample; reports EC_COMPLETE
// at the end of the stream once running. Made by CoCreateInstance, as the
// filter graph is by CLSID_FilterGraph.
DEFINE_GUID(CLSID_NullRenderer, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03,
            0x9E, 0x37);

#define MAX_ERROR_TEXT_LEN 160
// A line of text for a result code of the layer (a general one for others),
// cut to fit `length` characters with its terminator; the characters written.
DWORD AMGetErrorText(HRESULT hr, char* text, DWORD length);

// The system device enumerator: the capture devices of a category are those the
// registered source lists (none without one). A program that wants devices links
// a source, as it links the simulated boards: the test devices of
// platform/capture_devices (KR4_CAPTURE_DEVICES).
DEFINE_GUID(CLSID_SystemDeviceEnum, 0x62BE5D10, 0x60EB, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11,
            0xCE, 0x86);
DEFINE_GUID(CLSID_VideoInputDeviceCategory, 0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0,
            0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_AudioInputDeviceCategory, 0x33D9A762, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0,
            0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11,
            0xCE, 0x86);
DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8,
            0x51);

struct IBindCtx;
struct IErrorLog;

struct IPropertyBag : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) = 0;
};
KR4_INTERFACE_ID(IPropertyBag, IID_IPropertyBag)

// The binding part of a moniker: a device gives its filter and its property bag.
struct IMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* context, IMoniker* left, REFIID iid,
                                                 void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid,
                                                  void** object) = 0;
  // The name in task memory (CoTaskMemFree).
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* context, IMoniker* left,
                                                   LPOLESTR* name) = 0;
};
KR4_INTERFACE_ID(IMoniker, IID_IMoniker)

struct IEnumMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** copy) = 0;
};
KR4_INTERFACE_ID(IEnumMoniker, IID_IEnumMoniker)

struct ICreateDevEnum : IUnknown {
  // S_FALSE and no enumerator when the category has no device.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category, IEnumMoniker** devices,
                                                          DWORD flags) = 0;
};
KR4_INTERFACE_ID(ICreateDevEnum, IID_ICreateDevEnum)

// A capture device as a source gives it: its "FriendlyName" and the maker of a
// new filter for it, answering the filter's interface iid.
struct Kr4CaptureDevice {
  std::string name;
  std::function<HRESULT(REFIID iid, void** object)> bind;
};
// The devices of a category (CLSID_VideoInputDeviceCategory...), asked at each enumeration.
using Kr4CaptureDeviceSource = std::vector<Kr4CaptureDevice> (*)(REFCLSID category);
// A static object of the source's library: the enumerator asks this source from then on.
struct Kr4CaptureDeviceRegistration {
  explicit Kr4CaptureDeviceRegistration(Kr4CaptureDeviceSource source);
};

// Stream control of the filter graph: an interface searched upstream of a pin.
DEFINE_GUID(IID_IAMGraphStreams, 0x632105FA, 0x072E, 0x11D3, 0x8A, 0xF9, 0x00, 0xC0, 0x4F, 0xB6,
            0xBD, 0x3D);
#define AM_INTF_SEARCH_INPUT_PIN 0x1
#define AM_INTF_SEARCH_OUTPUT_PIN 0x2
#define AM_INTF_SEARCH_FILTER 0x4

struct IAMGraphStreams : IUnknown {
  // Looks at the pins and filters upstream of pin (flags 0: all of them), nearest first.
  virtual HRESULT STDMETHODCALLTYPE FindUpstreamInterface(IPin* pin, REFIID iid, void** object,
                                                          DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SyncUsingStreamOffset(BOOL use) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMaxGraphLatency(REFERENCE_TIME latency) = 0;
};
KR4_INTERFACE_ID(IAMGraphStreams, IID_IAMGraphStreams)

// The running object table, one per process: objects registered under a moniker's name.
DEFINE_GUID(IID_IRunningObjectTable, 0x00000010, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x46);
#define MK_E_UNAVAILABLE ((HRESULT)0x800401E3u)
#define MK_S_MONIKERALREADYREGISTERED ((HRESULT)0x000401E7u)

struct IRunningObjectTable : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name,
                                             DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) = 0;
  // S_OK when an object runs under the moniker's name, else S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) = 0;
};
KR4_INTERFACE_ID(IRunningObjectTable, IID_IRunningObjectTable)

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
// A moniker named delimiter + item; its display name is that text.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);
// A copy of text in task memory, as a moniker hands out its display name.
HRESULT Kr4TaskMemText(const char16_t* text, LPOLESTR* copy);
