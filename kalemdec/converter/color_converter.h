// The colour-format converter: turns one picture between planar and packed YUV and RGB
// layouts, resized and turned over where the two formats ask for it, and hands converted
// pictures out through a small queue. It works on raw memory described by numeric codes.
#pragma once

#include <cstdint>

#include "kalemdec/decoder/picture_records.h"

namespace kalem {

// Format codes (ColorFormat) and their memory layouts (w x h pixels, p bytes of padding after
// each row).
inline constexpr uint32_t CF_YV12 = 80;        // Y (w+p) x h, V then U ((w+p)/2) x h/2
inline constexpr uint32_t CF_YUV422P = 81;     // Y (w+p) x h, V then U ((w+p)/2) x h
inline constexpr uint32_t CF_YUV444P = 82;     // Y, V, U each (w+p) x h
inline constexpr uint32_t CF_UYVY = 83;        // U Y0 V Y1 per pixel pair
inline constexpr uint32_t CF_YUY2 = 84;        // Y0 U Y1 V per pixel pair
inline constexpr uint32_t CF_YUV444 = 85;      // U Y V per pixel
inline constexpr uint32_t CF_YUV422B16 = 86;   // groups of 16 pixels: 16 Y, 8 U, 8 V
inline constexpr uint32_t CF_YUV411P = 87;     // Y (w+p) x h, V then U ((w+p)/4) x h
inline constexpr uint32_t CF_RGB8_BMP = 96;    // palette bitmap: recognised, never converted
inline constexpr uint32_t CF_RGB555_BMP = 97;  // 40-byte bitmap header, then rows bottom first
inline constexpr uint32_t CF_RGB565_BMP =
    98;  // 40-byte header and three masks, then rows bottom first
inline constexpr uint32_t CF_RGB24_BMP = 99;
inline constexpr uint32_t CF_RGB32_BMP = 100;
inline constexpr uint32_t CF_RGB555 = 102;  // 0RRRRRGGGGGBBBBB
inline constexpr uint32_t CF_RGB565 = 103;  // RRRRRGGGGGGBBBBB
inline constexpr uint32_t CF_RGB24 = 104;   // B G R
inline constexpr uint32_t CF_RGB32 = 105;   // B G R X

// Codes 97-100: pictures behind a bitmap header, checked against the declared format.
constexpr bool IsBitmapCode(uint32_t code) { return code >= CF_RGB555_BMP && code <= CF_RGB32_BMP; }

inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kBiBitfields = 3;

// The 40-byte device-independent bitmap header, laid out as on disk.
struct BitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Operations 0-14 in their fixed order; results 0 success, 1 failure. A negative height
// means rows stored the other way up; a sign difference between source and destination
// turns the picture over.
class IColorConverter {
 public:
  virtual int IsSupported(const uint32_t* format) = 0;
  // Converts one picture into the next queue record (own buffer or the one lent last).
  virtual int Convert(const PictureDescriptor* picture, uint32_t* consumed, uint32_t last) = 0;
  // Hands out the oldest converted picture; the copy stays valid until the next call.
  virtual int GetConverted(PictureDescriptor** picture, uint64_t* sequence, uint32_t* last) = 0;
  virtual int GetQueuedCount(uint32_t* count) = 0;
  virtual int SetSourceFormat(uint32_t code, int32_t width, int32_t height, uint32_t headerOffset,
                              uint32_t padding, uint32_t interlaced) = 0;
  virtual int SetSourceFromBitmapInfoHeader(const void* header, uint32_t interlaced) = 0;
  virtual int SetDestinationFormat(uint32_t code, int32_t width, int32_t height,
                                   uint32_t headerOffset, uint32_t padding,
                                   uint32_t interlaced) = 0;
  // Lends a buffer to the next converted picture; too small for the destination: 1.
  virtual int SetOutputBuffer(uint8_t* buffer, int32_t capacity) = 0;
  virtual int SetEndOfStream(uint32_t flag) = 0;
  virtual int ResetQueue() = 0;
  virtual int Reset() = 0;
  virtual int GetSourceFormat(uint32_t* code, int32_t* width, int32_t* height,
                              uint32_t* headerOffset, uint32_t* padding, uint32_t* interlaced) = 0;
  virtual int GetSourceSize(uint32_t* size) = 0;
  virtual int GetDestinationFormat(uint32_t* code, int32_t* width, int32_t* height,
                                   uint32_t* headerOffset, uint32_t* padding,
                                   uint32_t* interlaced) = 0;
  virtual int GetDestinationSize(uint32_t* size) = 0;

 protected:
  ~IColorConverter() = default;
};

// False when *converter is already set or allocation fails.
bool CreateColorConverter(IColorConverter** converter);
// Destroys *converter (when set) and clears the pointer.
bool DestroyColorConverter(IColorConverter** converter);

// The class new converters use: the processor's (Kr4CpuClass: 1 plain, 2 MMX, 3 integer SSE),
// then KR4_CONV_CLASS (1..3), then the setter
// (0 removes the override).
int CurrentConverterClass();
void SetConverterClassOverride(int cpuClass);
// Whether classes 2 and 3 run SSE2 code or its plain model: the processor's level
// (platform/cpu, capped by KR4_CPU), then the setter (-1 removes the override); 0 scalar, 1 SSE2.
int CurrentConverterIsa();
void SetConverterIsaOverride(int isa);

// Writes a 40-byte header (and the three 5-6-5 masks after it for 16-bit BI_BITFIELDS).
void FillBitmapInfoHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression,
                          void* header);
// Short lower-case names of the codes with layouts ("yv12", "rgb24bmp", ...): null / 0 for
// anything else.
const char* ColorFormatName(uint32_t code);
uint32_t ColorFormatFromName(const char* name);

// Bytes a picture of the code occupies (0 for codes without a size).
uint32_t FormatSize(uint32_t code, uint32_t width, uint32_t height, uint32_t padding);

}  // namespace kalem
