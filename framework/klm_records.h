// The records of the shared type library. Records without a pointer inside keep
// their sizes and offsets on every platform; records that carry a pointer grow
// with it, and their cbSize fields hold sizeof.
#pragma once

#include <cstddef>

#include "com/bstr.h"
#include "com/safearray.h"
#include "framework/klm_enums.h"
#include "framework/weftline_records.h"
#include "win32/types.h"

struct IBaseComponent;

typedef struct KLM_EVENT_LOG_ENTRY {
  LONG lType;      // KLM_EVENT_LOG_ENTRY_TYPE
  LONG lPriority;  // KLM_EVENT_LOG_ENTRY_PRIORITY
  LONG hrHresult;
  LONG lTime;
  WCHAR wcSender[128];
  WCHAR wcBrunch[128];
  WCHAR wcText[128];
} KLM_EVENT_LOG_ENTRY;
static_assert(sizeof(KLM_EVENT_LOG_ENTRY) == 784 && offsetof(KLM_EVENT_LOG_ENTRY, wcText) == 528);

// The reference clock's own record of one notification.
typedef struct KLM_NOTIFY_ENTRY {
  IBaseComponent* pComponent;
  LONGLONG llNotificationTime;
  LONGLONG llNotificationPeriod;
  LONGLONG llTerminationTime;
  WCHAR wcBrunch[128];
} KLM_NOTIFY_ENTRY;
static_assert(sizeof(KLM_NOTIFY_ENTRY) == 288 && offsetof(KLM_NOTIFY_ENTRY, wcBrunch) == 32);

typedef struct KLM_DATA_BUFFER {
  BYTE* pBuffer;
  LONG dwBufferSize;
  LONG dwBytesUsed;
  LONG dwBufferId;
} KLM_DATA_BUFFER;

typedef struct KLM_VIDEO_INPUT_FORMAT {
  LONG cbSize;
  LONG lInput;
  LONG lStandard;
  LONG lResolution;
  LONG lAspectRatio;
  LONG lVerticalCrop;
  LONG lVerticalOffset;
  LONG lHorizontalOffset;
  LONG lEnableCrop;
  LONG lDetectedInput;
} KLM_VIDEO_INPUT_FORMAT;
static_assert(sizeof(KLM_VIDEO_INPUT_FORMAT) == 40);

typedef struct KLM_AUDIO_INPUT_FORMAT {
  LONG cbSize;
  LONG lInput;
  LONG lSampleRate;
  LONG lVolumeLeft;
  LONG lVolumeRight;
} KLM_AUDIO_INPUT_FORMAT;
static_assert(sizeof(KLM_AUDIO_INPUT_FORMAT) == 20);

typedef struct KLM_VIDEO_INPUT_LEVEL {
  LONG cbSize;
  LONG lBrightness;
  LONG lContrast;
  LONG lSaturation;
  LONG lMinY;
  LONG lMaxY;
  LONG lMinUV;
  LONG lMaxUV;
} KLM_VIDEO_INPUT_LEVEL;
static_assert(sizeof(KLM_VIDEO_INPUT_LEVEL) == 32);

typedef struct KLM_OSD_TEXT_PARAMETERS {
  LONG lSize;
  LONG lX;
  LONG lY;
  LONG lTextColor;
  LONG lTextBgColor;
  LONG lTextTspColor;
  LONG lTextAlpha;
  LONG lTextBgAlpha;
  LONG lTextSize;
  LONG lTextStyle;  // KLM_TEXT_STYLE_FLAG bits
  CHAR tcFontName[64];
} KLM_OSD_TEXT_PARAMETERS;
static_assert(sizeof(KLM_OSD_TEXT_PARAMETERS) == 104 &&
              offsetof(KLM_OSD_TEXT_PARAMETERS, tcFontName) == 40);

typedef struct KLM_OSD_IMAGE_PARAMETERS {
  LONG lSize;
  LONG lX;
  LONG lY;
  LONG lImageAlpha;
  LONG lImageFileName;
} KLM_OSD_IMAGE_PARAMETERS;
static_assert(sizeof(KLM_OSD_IMAGE_PARAMETERS) == 20);

// One connection of an output stream to a downstream input stream (or, in an
// input list, of an upstream output stream to an own input stream).
typedef struct KLM_CONNECTION {
  LONG lOutputStreamId;
  IBaseComponent* pComponent;  // no reference is held
  LONG lInputStreamId;
} KLM_CONNECTION;

// Times are 100-ns units on the reference clock; in llExecutionTime bit 63 marks
// an absolute time, clear it is a delay.
typedef struct KLM_CONTROL_COMMAND {
  LONG lControlCode;  // KLM_CONTROL_CODE
  LONGLONG llExecutionTime;
  WCHAR wcBrunch[128];
  LONGLONG
  llParameter;  // an interface pointer for the set-commands, the clock time for CMD_NOTIFY_TIME
  HRESULT hrReturnCode;
  LONGLONG
  llReturnParameter;  // adviser token or IBaseNotify pointer; the state after CMD_REPORT_STATE
  LONGLONG llPeriodTime;
  LONGLONG llTerminationTime;
} KLM_CONTROL_COMMAND;
static_assert(sizeof(KLM_CONTROL_COMMAND) == 312 && offsetof(KLM_CONTROL_COMMAND, wcBrunch) == 16 &&
              offsetof(KLM_CONTROL_COMMAND, llParameter) == 272 &&
              offsetof(KLM_CONTROL_COMMAND, hrReturnCode) == 280 &&
              offsetof(KLM_CONTROL_COMMAND, llReturnParameter) == 288 &&
              offsetof(KLM_CONTROL_COMMAND, llTerminationTime) == 304);

inline constexpr LONGLONG KLM_ABSOLUTE_TIME = static_cast<LONGLONG>(0x8000000000000000ull);

// The posted form: times in milliseconds, bit 31 marking an absolute time.
typedef struct WF_CONTROL_COMMAND {
  HRESULT hrReturnCode;
  LONG lControlCode;
  LONG lExecutionTime;
  LONG lParameter;
  LONG lReturnParameter;
  LONG lPeriodTime;
  LONG lTerminationTime;
  BSTR bstrBranch;
} WF_CONTROL_COMMAND;

typedef struct KLM_STREAM_PACKET_PROPERTIES {
  LONG cbSize;  // sizeof the record
  LONG lOriginalStreamId;
  LONGLONG llStartTime;
  LONGLONG llStopTime;
  LONGLONG llMediaStartTime;
  LONGLONG llMediaStopTime;
  LONG lDiscontinuityFlag;
  LONG lSyncPointFlag;
  LONG lPrerollFlag;
  LONG cbBufferSize;  // of the packet's own buffer, 0 when it owns none
  LONG cbActulaDataLength;
  BYTE* pBuffer;
  LONG cbFormat;
  BYTE pFormat[256];
  BYTE pFormatURL[128];
  LONG lFormatID;  // KLM_FORMAT_ID
} KLM_STREAM_PACKET_PROPERTIES;
static_assert(offsetof(KLM_STREAM_PACKET_PROPERTIES, cbActulaDataLength) == 56);

// Parameter records: the caller owns the strings and arrays it receives.
#define KR4_X_PARAMETER_FIELDS \
  LONG Type;                   \
  LONG AccessFlags;            \
  BSTR ParameterName;          \
  BSTR ParameterUnits;         \
  void* ibpOwner;              \
  LONG Value;                  \
  LONG DefaultValue;

typedef struct X_BASE_PARAMETER {
  KR4_X_PARAMETER_FIELDS
} X_BASE_PARAMETER;

typedef X_BASE_PARAMETER X_BOOL_PARAMETER;

typedef struct X_INT_PARAMETER {
  KR4_X_PARAMETER_FIELDS
  LONG Min;
  LONG Max;
  LONG Quant;
  LONG Multiplier;
  LONG Divider;
  LONG Decimal;
} X_INT_PARAMETER;

// Both lists are arrays of X_ENUM_PARAMETER_VALUE_LIST records.
typedef struct X_ENUM_PARAMETER {
  KR4_X_PARAMETER_FIELDS
  LONG cbListSize;
  SAFEARRAY* list;
  LONG cbDefaultListSize;
  SAFEARRAY* DefaultList;
} X_ENUM_PARAMETER;
#undef KR4_X_PARAMETER_FIELDS
