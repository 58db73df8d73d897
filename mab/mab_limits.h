// The ranges of the settings that the engine's setters and encoder components accept, so
// that a host can refuse a value before the engine does, and the share of pictures it codes.
#pragma once

#include <cmath>
#include <cstdint>

namespace mab_limits {

inline constexpr float kMaxVideoKbps = 10000;
inline constexpr float kMaxAudioKbps = 192;
// The audio coders take no less, whatever the codec, rate or channels.
inline constexpr int32_t kMinAudioBitrate = 16000;  // bit/s
inline constexpr int32_t kMaxBFrames = 2;
inline constexpr float kMinKeySeconds = 0.5f, kMaxKeySeconds = 60;
inline constexpr int32_t kMaxTtl = 255;
inline constexpr int32_t kMinPacketSize = 300, kMaxPacketSize = 65535;
inline constexpr int32_t kMinPort = 1024, kMaxPort = 65534;  // even
inline constexpr int32_t kSampleRates[] = {8000,  11025, 12000, 16000, 22050,
                                           24000, 32000, 44100, 48000};
// Each encoder component reads its input from a ring of this many units; a pushed picture that
// finds the video ring full is refused (kRingFull) and may be pushed again.
inline constexpr uint32_t kRingSlots = 25;
inline constexpr int32_t kRingFull = 49;
// Pushed sound waits this long for room in its ring before it is refused (kRingFull).
inline constexpr int32_t kPushedSoundWaitMs = 100;
// Pushed frame rates: the setter keeps hundredths, and the video coder's clock takes no
// picture step above the maximum.
inline constexpr float kMinFrameRate = 0.01f, kMaxFrameRate = 50;

// The engine codes a picture in a frame of whole macroblocks: its width and height rounded up
// to multiples of 16.
inline constexpr int32_t CodedSize(int32_t pixels) { return (pixels + 15) & ~15; }

// The video standard the engine assumes without a capture driver, so for pushed pictures.
inline constexpr int32_t kStandardWithoutCapture = 5;
// The standard of pushed pictures, by their rate: 625-line (1) at 25 a second, 525-line (2) at
// 29.97, the engine's own default otherwise. It names the pictures in the session log, orders
// their fields and gives the pixel aspect of the standard's sizes.
inline int32_t PushedPicturesStandard(float frameRate) {
  if (frameRate > 24.97f && frameRate < 25.03f) return 1;
  if (frameRate > 29.955f && frameRate < 29.985f) return 2;
  return kStandardWithoutCapture;
}

// The engine codes one picture in this many that reach it: it brings a capture at the
// standard's rate (29.97 pictures a second for standard 2, 25 for any other) down to the coded
// rate. A host pushing pictures at the coded rate pushes each this many times.
inline int32_t PicturesPerCoded(int32_t videoStandard, float frameRate) {
  const double captureRate = videoStandard == 2 ? 29.97 : 25.0;
  return int32_t(std::floor(captureRate / frameRate + 0.5));
}

}  // namespace mab_limits
