// The classes of kr4host's test component library.
#pragma once

#include "win32/types.h"

// The identifiers differ only in their first field, l, so a new class needs an l not yet used
// here.
#define KR4_TEST_CLASS_GUID(name, l) \
  DEFINE_GUID(name, l, 0x5B1C, 0x4E0A, 0x9A, 0x31, 0x7C, 0x2D, 0x44, 0x10, 0x6E, 0x01)
KR4_TEST_CLASS_GUID(CLSID_Kr4TestSource, 0x6A2F0001);
KR4_TEST_CLASS_GUID(CLSID_Kr4TestPassThrough, 0x6A2F0002);
KR4_TEST_CLASS_GUID(CLSID_Kr4TestSink, 0x6A2F0003);
#undef KR4_TEST_CLASS_GUID
