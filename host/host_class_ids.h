// The host's objects that the components reach: the packet pool and reference
// clock (framework/class_ids.h), and the event log and adviser, which the host
// creates and hands to the components as commands.
#pragma once

#include "framework/class_ids.h"

DEFINE_GUID(CLSID_Kr4EventLog, 0x66F718E0, 0x4295, 0x4DF8, 0x9F, 0x93, 0xB4, 0xBF, 0x83, 0x60, 0xF0,
            0xFF);
DEFINE_GUID(CLSID_Kr4Adviser, 0x272E2D16, 0x560D, 0x4EA9, 0x81, 0x56, 0xAC, 0x40, 0x9E, 0x11, 0x11,
            0xAA);
