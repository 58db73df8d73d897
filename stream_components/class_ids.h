// The stream-component library's type library and the class identifiers of its
// file writers and image encoder: each is offered under four identifiers of different
// product families, which differ only in COM identity. The board family's are
// the framework's CLSID_MindlessFileWriter, CLSID_IncrementalFileWriter and CLSID_ImageEncoder.
#pragma once

#include "win32/types.h"

DEFINE_GUID(LIBID_CorvanetLib, 0x954F7028, 0x3EBB, 0x435D, 0x8E, 0xD5, 0x30, 0xB7, 0x74, 0xB8, 0x5D,
            0xF2);
// Named as the RGB family's classes register it; nothing of ours holds that library.
DEFINE_GUID(LIBID_KRRGBLib, 0x3FABCC84, 0x9291, 0x47E9, 0xB5, 0x38, 0xC5, 0x92, 0xD1, 0x7B, 0xCD,
            0x7A);

// The OSD applicator and the OSD control.
#define OSD_CLASS_GUID(name, l) \
  DEFINE_GUID(name, l, 0xE501, 0x4EC1, 0x8E, 0x01, 0xCE, 0x70, 0xA7, 0x45, 0xB0, 0xFC)
OSD_CLASS_GUID(CLSID_OsdApplicator, 0xB66B020A);
OSD_CLASS_GUID(CLSID_KrOsdControl, 0xB66B020B);
// Described in the type library only: no class object answers it.
OSD_CLASS_GUID(CLSID_OsdControl, 0xB66B020C);
#undef OSD_CLASS_GUID

#define CORVANET_CLASS_GUID(name, l) \
  DEFINE_GUID(name, l, 0xA565, 0x4C57, 0xBC, 0xB6, 0x2B, 0xCE, 0x09, 0x84, 0xAC, 0x9B)
CORVANET_CLASS_GUID(CLSID_IncrementalFileWriterCorvanet, 0x67AA3AC5);
CORVANET_CLASS_GUID(CLSID_MindlessFileWriterCorvanet, 0x67AA3AC4);
CORVANET_CLASS_GUID(CLSID_ImageEncoderCorvanet, 0x67AA3AC7);
CORVANET_CLASS_GUID(CLSID_VideoRenderCorvanet, 0x67AA3AC6);
#undef CORVANET_CLASS_GUID

#define KR4T9_CLASS_GUID(name, l) \
  DEFINE_GUID(name, l, 0x1E27, 0x42D5, 0xA8, 0x30, 0x89, 0x6C, 0x11, 0x5E, 0x82, 0xE4)
KR4T9_CLASS_GUID(CLSID_IncrementalFileWriterKR4T9, 0x9BA65030);
KR4T9_CLASS_GUID(CLSID_MindlessFileWriterKR4T9, 0x9BA6502F);
KR4T9_CLASS_GUID(CLSID_ImageEncoderKR4T9, 0x9BA65032);
KR4T9_CLASS_GUID(CLSID_VideoRenderKR4T9, 0x9BA65031);
#undef KR4T9_CLASS_GUID

#define KRRGB_CLASS_GUID(name, l) \
  DEFINE_GUID(name, l, 0xAB96, 0x489D, 0x85, 0x55, 0x8B, 0xEA, 0x99, 0xBD, 0x1B, 0xC6)
KRRGB_CLASS_GUID(CLSID_IncrementalFileWriterKRRGB, 0x0B8731BD);
KRRGB_CLASS_GUID(CLSID_MindlessFileWriterKRRGB, 0x0B8731BB);
#undef KRRGB_CLASS_GUID
// The video render's; the board family's is the framework's CLSID_VideoRender.
DEFINE_GUID(CLSID_VideoRenderKRRGB, 0xB63737A1, 0x7A41, 0x4F6B, 0x84, 0x11, 0xCE, 0x32, 0x40, 0x03,
            0xAB, 0x11);
DEFINE_GUID(CLSID_ImageEncoderKRRGB, 0xF09197E7, 0xC4C4, 0x4F0E, 0xB5, 0xB0, 0x7E, 0x77, 0xD6, 0xA7,
            0x10, 0x40);

// The overlay and status monitors.
DEFINE_GUID(CLSID_OverlayMonitor, 0x4863AFFE, 0xEDA6, 0x4954, 0xBA, 0xCE, 0x4E, 0x5B, 0x6A, 0x8F,
            0xCC, 0xA5);
DEFINE_GUID(CLSID_StatusMonitor, 0x90C27DD7, 0x85AA, 0x458B, 0xBB, 0x58, 0xA1, 0x3C, 0x6E, 0x3F,
            0x1D, 0x47);
// Named as the status monitor registers it; nothing of ours holds that library.
DEFINE_GUID(LIBID_StatusMonitorLib, 0x007B7B5A, 0x7B2E, 0x457E, 0x97, 0x5B, 0xB4, 0xCC, 0x8D, 0xA1,
            0xB3, 0x94);
