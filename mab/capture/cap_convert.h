// Conversions of captured or pushed pictures into the planar 4:2:0 layout the encoders take:
// 24/32-bit RGB with a choice of matrix and range, packed 4:2:2 (YUY2, UYVY), and the first-line
// crush applied to pictures the engine captures itself. All work on caller-owned memory.
#pragma once

#include <cstdint>

// Destination: a chroma row is stride / 2 bytes; chroma row r starts at (stride x 2r) / 4.
struct CAP_PlanarPicture {
  uint8_t* Y = nullptr;
  uint8_t* U = nullptr;
  uint8_t* V = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int format = 0;  // convertPictureToYUV420 only: kCapPlanar420
};

// RGB source; a negative stride walks a bottom-up bitmap from its last stored row.
struct CAP_RgbPicture {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int format = 0;  // kCapRgb32 or kCapRgb24; 2 to 5 are accepted and leave the output alone
};

// Packed 4:2:2 source.
struct CAP_PackedPicture {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int format = 0;  // kCapYuy2 or kCapUyvy
};

constexpr int kCapPlanar420 = 0;
constexpr int kCapRgb32 = 0;  // bytes B, G, R, unused
constexpr int kCapRgb24 = 1;  // bytes B, G, R
constexpr int kCapYuy2 = 2;   // Y0, U, Y1, V
constexpr int kCapUyvy = 3;   // U, Y0, V, Y1

// matrix: MPEG matrix-coefficients code 1 (BT.709), 4 (FCC), 5 or 6 (BT.601), 7 (SMPTE 240M);
// range 0 studio, 1 full. False on a bad argument, with nothing written.
bool convertRGBToYUV420(CAP_PlanarPicture* destination, const CAP_RgbPicture* source, int matrix,
                        int range);

// 0 on success, -1 on a bad record (nothing written). Even sizes only.
int convertPictureToYUV420(CAP_PlanarPicture* destination, const CAP_PackedPicture* source);

// The configuration key "crushLines" is exactly "true" (its default); read on every call.
bool isCrushLinesEnabled();

// Copies the second row of each plane over the first; picture is contiguous 4:2:0 of stride width.
void crushFirstLine(uint8_t* picture, int width, int height);
