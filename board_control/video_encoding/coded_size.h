// The video encoding component's arithmetic: coded sizes by resolution, the video
// standard from a packet's spans, pre-filter strengths and picture offsets.
#pragma once

#include <cstdint>

namespace boardctl {

struct PictureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

inline constexpr long kStandardPal = 0;
inline constexpr long kStandardNtsc = 256;
inline constexpr long kAspect4By3 = 0;
inline constexpr long kAspectSquare = 1;

// The NTSC group: the standard's bits above the low 8 are 0x100.
inline bool IsNtsc(long standard) { return (standard & ~0xFFL) == kStandardNtsc; }

// Coded size of an "Output Resolution" value; 16 x 16 for a value outside the table.
PictureSize CodedSize(long resolution, long aspect, long standard);

// PAL when a packet's time span over its media span is one 25 Hz frame, else NTSC;
// PAL for an empty media span.
long StandardOfSpans(std::int64_t timeSpan, std::int64_t mediaSpan);

struct PreFilterStrength {
  int weight = 0;
  int limit = 0;
};
PreFilterStrength PreFilterOf(long choice);

struct PictureOffsets {
  int luma = 0;
  int chroma = 0;
};
// Shifts that centre a 352-wide picture in a 720-wide frame or a 720-wide picture in a 704-wide
// one.
PictureOffsets OffsetsOf(int pendingWidth, int codedWidth);

// Coded picture headers (picture start codes) in a coded packet.
int CountPictureHeaders(const std::uint8_t* data, std::int32_t size);

}  // namespace boardctl
