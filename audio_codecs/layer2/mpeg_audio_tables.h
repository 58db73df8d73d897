// Constant tables shared by the allocation, quantisation and packing stages.
#pragma once

#include <cstdint>

namespace audio {

// Layer II quantiser classes 1..17: levels, bits per code (per group of three for
// the grouped classes 1, 2 and 4), sample bits of one frame and signal-to-noise ratio.
inline constexpr uint32_t kClassLevels[18] = {
    0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
inline constexpr int kClassCodeBits[18] = {0, 5, 7,  3,  10, 4,  5,  6,  7,
                                           8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr bool kClassGrouped[18] = {false, true, true, false, true};
inline constexpr int kClassFrameBits[18] = {0,   60,  84,  108, 120, 144, 180, 216, 252,
                                            288, 324, 360, 396, 432, 468, 504, 540, 576};
inline constexpr float kClassSnr[18] = {0.0f,   11.3f,  15.74f, 18.6f,  20.84f, 25.28f,
                                        31.59f, 37.75f, 43.84f, 49.89f, 55.93f, 61.96f,
                                        67.98f, 74.01f, 80.03f, 86.05f, 92.01f, 98.01f};

// Layer I allocation codes 0..14 (code a: 2^(a+1) - 1 levels in a + 1 bits).
inline constexpr int kLayer1FrameBits[15] = {0,   24,  36,  48,  60,  72,  84, 96,
                                             108, 120, 132, 144, 156, 168, 180};
inline constexpr float kLayer1Snr[15] = {0.0f,  7.0f,  16.0f, 25.3f, 31.6f, 37.8f, 43.9f, 49.9f,
                                         55.9f, 62.0f, 68.0f, 74.0f, 80.0f, 86.1f, 92.0f};

// Total kbit/s of bitrate_index 1..14 by [ID (0 below 32 kHz)][layer 1 or 2].
inline constexpr int kMpegBitRateCount = 14;
inline constexpr int kMpegBitRatesKbps[2][2][kMpegBitRateCount] = {
    {{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    {{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
};

// Scale-factor bits of one Layer II subband by its selection information.
inline constexpr int kScaleFactorBits[4] = {18, 12, 6, 12};

}  // namespace audio
