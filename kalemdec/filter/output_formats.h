// The seven output formats of the video decoder filter and the media types offered
// for them, built from the sequence being decoded.
#pragma once

#include <cstdint>

#include "dshow/dshow.h"

namespace kalemdec {

inline constexpr int kFormatCount = 7;
inline constexpr int kUnknownFormat = 8;

struct OutputFormat {
  int index;  // 1..7
  const GUID* subtype;
  bool rgb;
  WORD bitCount;
  DWORD compression;
  uint32_t converterCode;
  int slot;  // place of its per-format value: RGB555, RGB565, RGB24, RGB32, YV12, UYVY, YUY2
};

// Index 1..7, else null.
const OutputFormat* FormatByIndex(int index);
// 1..7, or kUnknownFormat.
int FormatIndexOf(const GUID& subtype);
// The registry names of the per-format values, by slot.
extern const char* const kFormatValueNames[kFormatCount];

// 100-ns units per frame by frame_rate_code.
REFERENCE_TIME TimePerFrame(uint32_t frameRateCode);

// What an offered type depends on.
struct OutputShape {
  LONG width = 0, height = 0;  // after any doubling; positive
  REFERENCE_TIME timePerFrame = 0;
  DWORD interlaceMode = 0;  // 1, 2 or 4; 0 progressive or small
  DWORD verticalSize = 0;
  DWORD aspectX = 4, aspectY = 3;
};

// The picture aspect the sequence announces.
void SequenceAspect(uint32_t streamKind, uint32_t aspectRatioInformation, uint32_t width,
                    uint32_t height, DWORD* x, DWORD* y);
// VIDEOINFOHEADER2 for the YUV formats, VIDEOINFOHEADER (with masks for 16-bit RGB) for RGB.
HRESULT BuildOutputType(const OutputFormat& format, const OutputShape& shape, CMediaType* type);
// The bitmap header of an output type's format block.
const BITMAPINFOHEADER* OutputBitmapHeader(const CMediaType& type);

}  // namespace kalemdec
