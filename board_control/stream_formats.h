// The format blocks the device control offers on its output streams: a video
// header (source and target rectangles, rates, aspect ratio and the bitmap
// header of the raw frames) and a PCM wave format.
#pragma once

#include <cstdint>

namespace boardctl {

struct FormatRect {
  int32_t left, top, right, bottom;
};

struct BitmapHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};

struct VideoFormatBlock {
  FormatRect source;
  FormatRect target;
  uint32_t bitRate;
  uint32_t bitErrorRate;
  int64_t avgTimePerFrame;
  uint32_t interlaceFlags;
  uint32_t copyProtectFlags;
  uint32_t pictAspectRatioX;
  uint32_t pictAspectRatioY;
  uint32_t controlFlags;
  uint32_t reserved2;
  BitmapHeader bitmap;
};
static_assert(sizeof(VideoFormatBlock) == 112);

#pragma pack(push, 1)
struct WaveFormatBlock {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatBlock) == 14);

// 16-bit frames of width x height at 4:3.
VideoFormatBlock MakeVideoFormat(int32_t width, int32_t height);
// Two 16-bit channels at rate samples per second.
WaveFormatBlock MakeWaveFormat(uint32_t rate);

}  // namespace boardctl
