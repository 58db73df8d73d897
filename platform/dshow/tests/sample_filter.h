// The filter of the sample filter library: registered with its setup data.
#pragma once

#include "win32/types.h"

DEFINE_GUID(CLSID_Kr4SampleFilter, 0x6B0D1E31, 0x3C5A, 0x4F0E, 0x9A, 0x11, 0x52, 0x7E, 0x0C, 0x44,
            0x20, 0x01);
#define KR4_SAMPLE_FILTER_MERIT 0x00500000u
