// Media-type helpers of the capture graph: video formats by code (the FOURCC
// "I420"/"YUY2" as a little-endian value, or the RGB bit count 15, 16, 24, 32),
// 16-bit PCM audio, a dump of a type into the debug log, and the release of a held interface.
#pragma once

#include "dshow/dshow.h"

namespace cap {

constexpr int FourCC(char a, char b, char c, char d) {
  return static_cast<int>(static_cast<unsigned>(static_cast<unsigned char>(a)) |
                          static_cast<unsigned>(static_cast<unsigned char>(b)) << 8 |
                          static_cast<unsigned>(static_cast<unsigned char>(c)) << 16 |
                          static_cast<unsigned>(static_cast<unsigned char>(d)) << 24);
}
constexpr int kFormatI420 = FourCC('I', '4', '2', '0');
constexpr int kFormatYUY2 = FourCC('Y', 'U', 'Y', '2');

// Releases the interface held, if any, and clears the pointer.
template <typename T>
void Drop(T*& held) {
  if (held) held->Release();
  held = nullptr;
}

}  // namespace cap

// Fills a video type with a VIDEOINFOHEADER for the size, rate and format code; an
// unknown code falls back to I420.
void setMediaTypeVideoFormat(CMediaType* mediaType, int width, int height, float frameRate,
                             int format);
// Reads size, rate and format code; each output may be null. False when the
// type carries no VIDEOINFOHEADER.
bool getMediaTypeVideoFormat(const AM_MEDIA_TYPE* mediaType, int* width, int* height,
                             float* frameRate, int* format);
void setMediaTypeAudioPCM(CMediaType* mediaType, int samplingRate, int channels);
// True for a PCM audio type, with its rate and channel count (outputs may be null).
bool getMediaTypeAudio(const AM_MEDIA_TYPE* mediaType, int* samplingRate, int* channels);
void dumpMediaType(const AM_MEDIA_TYPE* mediaType);
