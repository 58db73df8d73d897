// The records, identifiers and result codes of the filter layer: media types and
// their format blocks, pin and filter descriptions, sample and allocator
// properties. Format blocks keep the byte layouts they have in files and on the
// wire (checked below), since filters copy them to and from streams as they are.
#pragma once

#include "com/hresult.h"
#include "com/unknown.h"
#include "gui/types.h"
#include "win32/types.h"

// Result codes of the filter layer (facility ITF, codes from 0x200).
#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103)
// The top bit is clear here, so SUCCEEDED accepts these codes just as it accepts S_OK. A caller
// that cares about the difference must compare with the code itself.
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237)
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270)
// The u suffix keeps the literal unsigned, and the cast then turns it into a negative HRESULT,
// which is what FAILED tests for. 0x80040200 reads as severity 1, facility 4, code 0x200.
#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200u)
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201u)
#define VFW_E_NEED_OWNER ((HRESULT)0x80040202u)
#define VFW_E_ENUM_OUT_OF_SYNC ((HRESULT)0x80040203u)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204u)
#define VFW_E_FILTER_ACTIVE ((HRESULT)0x80040205u)
#define VFW_E_NO_TYPES ((HRESULT)0x80040206u)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207u)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208u)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209u)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020Au)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020Bu)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020Cu)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020Du)
#define VFW_E_BADALIGN ((HRESULT)0x8004020Eu)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020Fu)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210u)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211u)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212u)
#define VFW_E_NO_CLOCK ((HRESULT)0x80040213u)
#define VFW_E_NO_SINK ((HRESULT)0x80040214u)
#define VFW_E_NO_INTERFACE ((HRESULT)0x80040215u)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216u)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217u)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218u)
#define VFW_E_CHANGING_FORMAT ((HRESULT)0x80040219u)
#define VFW_E_STATE_CHANGED ((HRESULT)0x80040223u)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224u)
#define VFW_E_NOT_PAUSED ((HRESULT)0x80040225u)
#define VFW_E_NOT_RUNNING ((HRESULT)0x80040226u)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227u)
#define VFW_E_START_TIME_AFTER_END ((HRESULT)0x80040228u)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022Au)
#define VFW_E_SAMPLE_REJECTED ((HRESULT)0x8004022Bu)
#define VFW_E_SAMPLE_REJECTED_EOS ((HRESULT)0x8004022Cu)
#define VFW_E_DUPLICATE_NAME ((HRESULT)0x8004022Du)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022Eu)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022Fu)
#define VFW_E_ENUM_OUT_OF_RANGE ((HRESULT)0x80040230u)
#define VFW_E_FILE_TOO_SHORT ((HRESULT)0x80040243u)
// A different value from VFW_E_INVALIDMEDIATYPE (0x80040200) despite the near-identical name, so a
// test for one does not catch the other.
#define VFW_E_INVALID_MEDIA_TYPE ((HRESULT)0x80040248u)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249u)
#define VFW_E_MEDIA_TIME_NOT_SET ((HRESULT)0x80040251u)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025Fu)
#define VFW_E_NO_TIME_FORMAT ((HRESULT)0x80040261u)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265u)
#define VFW_E_NO_TRANSPORT ((HRESULT)0x80040266u)
#define VFW_E_BAD_KEY ((HRESULT)0x800403F2u)

// Graph events a filter reports through IMediaEventSink::Notify.
#define EC_COMPLETE 0x01
// Event codes are plain numbers, not bits: EC_ERRORABORT (3) is not EC_COMPLETE together with
// EC_USERABORT. Compare them for equality.
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11

// Media types and format blocks.
DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIATYPE_Stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(MEDIATYPE_MPEG2_PES, 0xE06D8020, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C,
            0xBB, 0xEA);
DEFINE_GUID(MEDIASUBTYPE_MPEG1Packet, 0xE436EB80, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF,
            0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_MPEG1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF,
            0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_MPEG1System, 0xE436EB84, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF,
            0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_MPEG1VideoCD, 0xE436EB85, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF,
            0x0B, 0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_MPEG1Video, 0xE436EB86, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_MPEG1Audio, 0xE436EB87, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
// The first field is the wave format tag, here 0x50 as in WAVE_FORMAT_MPEG, and the rest is the
// fixed tail that MEDIATYPE_Audio also has. A subtype for another tag can be formed the same way.
DEFINE_GUID(MEDIASUBTYPE_MPEG1AudioPayload, 0x00000050, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA,
            0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_MPEG2_VIDEO, 0xE06D8026, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F,
            0x6C, 0xBB, 0xEA);
DEFINE_GUID(MEDIASUBTYPE_MPEG2_PROGRAM, 0xE06D8022, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F,
            0x6C, 0xBB, 0xEA);
DEFINE_GUID(MEDIASUBTYPE_MPEG2_TRANSPORT, 0xE06D8023, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F,
            0x6C, 0xBB, 0xEA);
DEFINE_GUID(MEDIASUBTYPE_MPEG2_AUDIO, 0xE06D802B, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F,
            0x6C, 0xBB, 0xEA);
DEFINE_GUID(MEDIASUBTYPE_DOLBY_AC3, 0xE06D802C, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C,
            0xBB, 0xEA);
// Built like the MPEG-1 payload subtype above, with WAVE_FORMAT_PCM (1) as the first field.
DEFINE_GUID(MEDIASUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
// The four RGB subtypes do not use the tag-plus-tail pattern. They differ from one another in the
// first field alone (7B to 7E at its end), so code has to map bit depths to them by name.
DEFINE_GUID(MEDIASUBTYPE_RGB565, 0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB555, 0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
// For the YUV subtypes the first field is the four-character code stored low byte first:
// 0x32595559 lies in memory as 59 55 59 32, the letters YUY2. The same value serves as
// biCompression in the bitmap header.
DEFINE_GUID(MEDIASUBTYPE_YUY2, 0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIASUBTYPE_I420, 0x30323449, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIASUBTYPE_UYVY, 0x59565955, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIASUBTYPE_YV12, 0x32315659, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
// A format GUID tells which structure pbFormat points to, so check formattype, and that cbFormat
// is large enough, before casting the block. FORMAT_None is a real GUID and does not compare equal
// to GUID_NULL.
DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31,
            0x96);
DEFINE_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
            0x5A);
DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55,
            0x59, 0x5A);
DEFINE_GUID(FORMAT_MPEGVideo, 0x05589F82, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
            0x5A);
DEFINE_GUID(FORMAT_MPEGStreams, 0x05589F83, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55,
            0x59, 0x5A);
DEFINE_GUID(FORMAT_VideoInfo2, 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16,
            0xBA);
DEFINE_GUID(FORMAT_MPEG2Video, 0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB,
            0xEA);

// Time formats of IMediaSeeking.
#define TIME_FORMAT_NONE GUID_NULL
DEFINE_GUID(TIME_FORMAT_FRAME, 0x7B785570, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74,
            0xF6);
DEFINE_GUID(TIME_FORMAT_BYTE, 0x7B785571, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74,
            0xF6);
DEFINE_GUID(TIME_FORMAT_SAMPLE, 0x7B785572, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC,
            0x74, 0xF6);
DEFINE_GUID(TIME_FORMAT_FIELD, 0x7B785573, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74,
            0xF6);
// Positions in this format are REFERENCE_TIME values, so one second is UNITS; in the formats above
// the same 64-bit integer counts frames, bytes, samples or fields instead.
DEFINE_GUID(TIME_FORMAT_MEDIA_TIME, 0x7B785574, 0x8C82, 0x11CF, 0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC,
            0x74, 0xF6);

// Classes: the graph, and the category filters register under.
DEFINE_GUID(CLSID_FilterGraph, 0xE436EBB3, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(CLSID_AsyncReader, 0xE436EBB5, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9,
            0x11, 0xCE, 0x86);

// Merits are spaced 0x200000 apart, which leaves room to rank a filter just above or below a
// level, such as MERIT_NORMAL + 1. The graph tries higher merits first when it looks for a filter
// to connect.
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
#define MERIT_DO_NOT_USE 0x200000

// The LL suffix makes products 64 bits wide. In 32 bits, seconds times this would overflow after
// 214 seconds.
#define UNITS 10000000LL  // REFERENCE_TIME units (100 ns) per second
// REFERENCE_TIME units in one millisecond, not milliseconds in a second: 40 ms is 40 * 10000 =
// 400000.
#define MILLISECONDS 10000LL
typedef double REFTIME;  // seconds, as IMediaPosition gives them
// Pointer-sized, so that an event handle passes through it uncut on 64-bit builds.
typedef LONG_PTR OAEVENT;
typedef LONG OAFilterState;

// The two rectangles and two DWORDs take 40 bytes, so the 64-bit frame time falls on an 8-byte
// boundary without padding and bmiHeader starts at 48. Colour masks or a palette may follow
// bmiHeader in the block, so cbFormat can exceed 88.
typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Duration of a frame in 100 ns units: 25 frames per second gives 10000000 / 25 = 400000.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

// The fields up to AvgTimePerFrame match VIDEOINFOHEADER, but six more DWORDs then move bmiHeader
// from offset 48 to 72. Code that reads the bitmap header must choose the structure by formattype
// first.
typedef struct tagVIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  // Shape of the whole displayed picture, such as 16 and 9, not of a single pixel.
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  DWORD dwControlFlags;
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;

typedef struct tagMPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  // Placeholder for cbSequenceHeader bytes that run on past the end of the structure. Allocate
  // with the size macro below, because sizeof counts one byte and the tail padding.
  BYTE bSequenceHeader[1];
} MPEG1VIDEOINFO;
// The fixed part is 96 bytes, so a 12-byte sequence header gives 108. The count is read from the
// block itself, so at least those 96 bytes must be present before this is evaluated.
#define SIZE_MPEG1VIDEOINFO(p) (offsetof(MPEG1VIDEOINFO, bSequenceHeader) + (p)->cbSequenceHeader)
#define MPEG1_SEQUENCE_INFO(p) ((const BYTE*)(p)->bSequenceHeader)

typedef struct tagMPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  // Declared as DWORDs, yet cbSequenceHeader counts bytes: 30 bytes of header make a block of 132
  // + 30 = 162, not 132 + 120.
  DWORD dwSequenceHeader[1];
} MPEG2VIDEOINFO;
#define SIZE_MPEG2VIDEOINFO(p) (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + (p)->cbSequenceHeader)
// The cast makes indexing go by bytes rather than DWORDs. Unlike the MPEG-1 macro, the result is
// writable.
#define MPEG2_SEQUENCE_INFO(p) ((BYTE*)(p)->dwSequenceHeader)

#pragma pack(push, 1)
// Needs the one-byte packing: the fields add up to 18 bytes, and natural alignment would round the
// structure up to 20 and shift whatever follows it in a stream.
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  // Bytes in one sample across the channels for PCM: 2 channels of 16 bits give 4, and at 44100
  // samples per second nAvgBytesPerSec is then 176400.
  WORD nBlockAlign;
  WORD wBitsPerSample;
  // Bytes of extra format data after this structure, not its own size. For MPEG1WAVEFORMAT that is
  // 40 - 18 = 22.
  WORD cbSize;
} WAVEFORMATEX;

typedef struct mpeg1waveformat_tag {
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
} MPEG1WAVEFORMAT;
#pragma pack(pop)
#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_MPEG 0x0050
#define ACM_MPEG_LAYER1 0x0001
#define ACM_MPEG_LAYER2 0x0002
// Layers are single bits, so layer 3 is 4; the value 3 would mean layers 1 and 2 together.
#define ACM_MPEG_LAYER3 0x0004
// Mode bits go in fwHeadMode and repeat the values of the layer bits, which go in fwHeadLayer.
#define ACM_MPEG_STEREO 0x0001
#define ACM_MPEG_JOINTSTEREO 0x0002
#define ACM_MPEG_DUALCHANNEL 0x0004
#define ACM_MPEG_SINGLECHANNEL 0x0008
#define ACM_MPEG_ID_MPEG1 0x0010

// These checks stop the build if a field type changes width or padding creeps in. The two MPEG
// video blocks are checked by the offset of their trailing array, since that is where the variable
// part begins and what the size macros use.
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "VIDEOINFOHEADER layout");
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 layout");
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72, "VIDEOINFOHEADER2 layout");
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96, "MPEG1VIDEOINFO layout");
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132, "MPEG2VIDEOINFO layout");
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");
static_assert(sizeof(MPEG1WAVEFORMAT) == 40, "MPEG1WAVEFORMAT layout");

// A media type: its format block (cbFormat bytes at pbFormat) comes from task memory.
typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Bytes per sample, meaningful when bFixedSizeSamples is set.
  ULONG lSampleSize;
  GUID formattype;
  // Counted when not null. A plain structure assignment shares both this pointer and pbFormat, so
  // a true copy needs an AddRef here and its own task-memory block; otherwise freeing both copies
  // releases them twice.
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

// Lengths count WCHARs including the terminating null, which leaves 127 for the name.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128
struct IBaseFilter;
struct IFilterGraph;
typedef struct _PinInfo {
  IBaseFilter* pFilter;  // counted: the receiver releases it
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;
typedef struct _FilterInfo {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // counted when not null
} FILTER_INFO;

typedef struct _AllocatorProperties {
  // As the request passed to DecideBufferSize, these are wishes; the properties the allocator
  // actually grants can differ and have to be checked.
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  // Bytes reserved in front of each buffer's data pointer, on top of cbBuffer.
  LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

// Flags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Without this bit GetBuffer waits until a buffer is free.
#define AM_GBF_NOWAIT 4

// Flags of a sample's properties.
#define AM_SAMPLE_SPLICEPOINT 0x01
#define AM_SAMPLE_PREROLL 0x02
#define AM_SAMPLE_DATADISCONTINUITY 0x04
#define AM_SAMPLE_TYPECHANGED 0x08
// Start and stop validity are separate bits: 0x10 alone means that tStart can be read but tStop
// cannot, while 0x110 covers both.
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80
#define AM_SAMPLE_STOPVALID 0x100
#define AM_SAMPLE_ENDOFSTREAM 0x200

typedef struct tagAM_SAMPLE2_PROPERTIES {
  // Size in bytes of the property data, which lets the structure be passed in part or extended
  // later.
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  // Bytes of valid data in the buffer, as opposed to cbBuffer, its capacity.
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
} AM_SAMPLE2_PROPERTIES;

// Seeking capabilities and positioning flags.
#define AM_SEEKING_CanSeekAbsolute 0x1
#define AM_SEEKING_CanSeekForwards 0x2
#define AM_SEEKING_CanSeekBackwards 0x4
#define AM_SEEKING_CanGetCurrentPos 0x8
#define AM_SEEKING_CanGetStopPos 0x10
#define AM_SEEKING_CanGetDuration 0x20
#define AM_SEEKING_CanPlayBackwards 0x40
#define AM_SEEKING_CanDoSegments 0x80
#define AM_SEEKING_Source 0x100
// The positioning modes form a two-bit number, not flags: 3 is incremental, not absolute plus
// relative. Mask before comparing, as in 0x9 & 0x3 = 1, absolute positioning with
// AM_SEEKING_ReturnTime.
#define AM_SEEKING_NoPositioning 0x0
#define AM_SEEKING_AbsolutePositioning 0x1
#define AM_SEEKING_RelativePositioning 0x2
#define AM_SEEKING_IncrementalPositioning 0x3
#define AM_SEEKING_PositioningBitsMask 0x3
#define AM_SEEKING_SeekToKeyFrame 0x4
#define AM_SEEKING_ReturnTime 0x8
#define AM_SEEKING_Segment 0x10
#define AM_SEEKING_NoFlush 0x20

typedef enum { Famine = 0, Flood = 1 } QualityMessageType;
typedef struct {
  QualityMessageType Type;
  // Parts per thousand of the current rate: 800 asks for 80 percent, 1000 for no change.
  LONG Proportion;
  // Lateness in 100 ns units; a negative value means the sample came early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
} Quality;

// Registration records of a filter: its pins and the types each takes.
typedef struct _REGPINTYPES {
  // The records hold pointers to GUIDs, not copies, so the GUIDs must outlive the table.
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
} REGPINTYPES, AMOVIESETUP_MEDIATYPE;
typedef struct _REGFILTERPINS {
  LPCWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  // Number of entries at lpMediaType; keep the two in step when adding a type, since the array
  // carries no end mark.
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
} REGFILTERPINS, AMOVIESETUP_PIN;
// Top of a chain of arrays: the filter points to nPins pin records, and each of those to its own
// nMediaTypes type records. The arrays must stay alive while the registration code walks them.
typedef struct _AMOVIESETUP_FILTER {
  const CLSID* clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER;
