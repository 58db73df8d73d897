// What a stream tells the pack writer about the packet it would fill next.
#pragma once

#include <cstdint>

namespace mux {

enum TimeFlags : int32_t { kNoTimes = 0, kPtsOnly = 2, kPtsAndDts = 3 };

struct MuxPacketInfo {
  uint8_t streamId = 0;
  int32_t bufferSize = 0;  // decoder buffer, bytes
  int32_t bufferFree = 0;  // decoder buffer size minus the modelled fullness
  int64_t pts = -1;        // 27 MHz
  int64_t dts = -1;
  int64_t scr = 0;
  int32_t timeFlags = kNoTimes;
  int64_t firstUnitOffset = -1;  // first unit start from the first payload byte
  // Where the unit that may be shown last begins, from the first payload byte,
  // when another unit starts before it; else -1.
  int64_t lastShownOffset = -1;
  int64_t bytesAvailable = 0;
  bool randomAccess = false;  // video: the packet opens with the unit's sequence or GOP header
  int32_t pictureType = 3;    // video: 1 I, 2 P, 3 B, 3 when no unit
};

constexpr bool IsVideoId(uint8_t id) { return id >= 0xE0 && id <= 0xEF; }
constexpr bool IsMpegAudioId(uint8_t id) { return id >= 0xC0 && id <= 0xDF; }

}  // namespace mux
