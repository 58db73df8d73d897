// Type library and class identifiers: the board control library's classes and
// the host's objects that components create by class identifier.
#pragma once

#include "win32/types.h"

DEFINE_GUID(LIBID_KR4Lib, 0x3F62ADA5, 0x9291, 0x47E9, 0xB5, 0x38, 0xC5, 0x92, 0xD1, 0x7B, 0xCD,
            0x7A);

// The host's packet pool and reference clock.
DEFINE_GUID(CLSID_StreamPacketAllocator, 0xE61D77D5, 0x8418, 0x4012, 0xAB, 0xED, 0xD7, 0xAD, 0x76,
            0x45, 0x6A, 0x27);
DEFINE_GUID(CLSID_KalemReferenceClock, 0x1F0F8485, 0x6D3A, 0x4C39, 0xB1, 0x97, 0xCC, 0xEA, 0xE6,
            0x87, 0x63, 0xFE);

// Only the first 32-bit field differs between these classes; the rest is fixed in the macro. A new
// class therefore needs a value of l that no other line here uses. The device control has
// 0x9B965030, and the others run without a gap from 0x9B965040 to 0x9B96504B.
#define KR4_CLASS_GUID(name, l) \
  DEFINE_GUID(name, l, 0x1E27, 0x42D5, 0xA8, 0x30, 0x89, 0x6C, 0x11, 0x5E, 0x82, 0xE4)
KR4_CLASS_GUID(CLSID_KR4DeviceControl, 0x9B965030);
KR4_CLASS_GUID(CLSID_VideoInputChip_SAA7113, 0x9B965040);
KR4_CLASS_GUID(CLSID_VideoOutputChip_SAA7129H, 0x9B965041);
KR4_CLASS_GUID(CLSID_VideoEncoder, 0x9B965042);
KR4_CLASS_GUID(CLSID_AudioEncoder, 0x9B965043);
KR4_CLASS_GUID(CLSID_Multiplexer, 0x9B965044);
KR4_CLASS_GUID(CLSID_MindlessFileWriter, 0x9B965045);
KR4_CLASS_GUID(CLSID_IncrementalFileWriter, 0x9B965046);
KR4_CLASS_GUID(CLSID_VideoRender, 0x9B965047);
KR4_CLASS_GUID(CLSID_ImageEncoder, 0x9B965048);
KR4_CLASS_GUID(CLSID_TransportMux, 0x9B965049);
KR4_CLASS_GUID(CLSID_AudioInputChip, 0x9B96504A);
KR4_CLASS_GUID(CLSID_VideoInputChip_SAA7111, 0x9B96504B);
#undef KR4_CLASS_GUID

// The device controls bound to board units 0 to 7.
#define KR4_UNIT_GUID(name, l) \
  DEFINE_GUID(name, l, 0x7F9C, 0x4A43, 0xB4, 0x21, 0x64, 0xF1, 0x71, 0xE7, 0xE7, 0xED)
// The last hex digit of the first field is the unit number, so unit 5 has 0x41841945. Keep name
// and digit in step: with two lines swapped, a client asking for one unit would name the other.
// The common tail differs from that of the classes above, so the two groups cannot collide.
KR4_UNIT_GUID(CLSID_KR4DeviceControl0, 0x41841940);
KR4_UNIT_GUID(CLSID_KR4DeviceControl1, 0x41841941);
KR4_UNIT_GUID(CLSID_KR4DeviceControl2, 0x41841942);
KR4_UNIT_GUID(CLSID_KR4DeviceControl3, 0x41841943);
KR4_UNIT_GUID(CLSID_KR4DeviceControl4, 0x41841944);
KR4_UNIT_GUID(CLSID_KR4DeviceControl5, 0x41841945);
KR4_UNIT_GUID(CLSID_KR4DeviceControl6, 0x41841946);
KR4_UNIT_GUID(CLSID_KR4DeviceControl7, 0x41841947);
#undef KR4_UNIT_GUID
