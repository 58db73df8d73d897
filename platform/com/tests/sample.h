// The test component library's class, as its clients see it.
#pragma once

#include "com/unknown.h"

DEFINE_GUID(CLSID_SampleCounter, 0x6D1B2C3E, 0x4F50, 0x4A61, 0x8B, 0x72, 0x93, 0xA4, 0xB5, 0xC6,
            0xD7, 0xE8);
DEFINE_GUID(IID_ISampleCounter, 0x6D1B2C3F, 0x4F50, 0x4A61, 0x8B, 0x72, 0x93, 0xA4, 0xB5, 0xC6,
            0xD7, 0xE8);
DEFINE_GUID(APPID_Sample, 0x6D1B2C40, 0x4F50, 0x4A61, 0x8B, 0x72, 0x93, 0xA4, 0xB5, 0xC6, 0xD7,
            0xE8);
#define SAMPLE_PROGID "Kr4Sample.Counter"

struct ISampleCounter : IUnknown {
  virtual LONG STDMETHODCALLTYPE Increment() = 0;
  // How often the library's DllMain was called, and what its own creation of this class gave.
  virtual LONG STDMETHODCALLTYPE LoadHookRuns() = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadHookCreation() = 0;
};
KR4_INTERFACE_ID(ISampleCounter, IID_ISampleCounter)
