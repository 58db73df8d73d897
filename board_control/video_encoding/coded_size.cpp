/*
 * Turns parameter values, packet spans and coded bytes into the numbers the video encoding
 * component works with. The functions keep no state and do not depend on each other, so they can
 * be called in any order.
 */
#include "board_control/video_encoding/coded_size.h"

#include <cstring>

namespace boardctl {

PictureSize CodedSize(long resolution, long aspect, long standard) {
  const bool ntsc = IsNtsc(standard);
  // Only NTSC with an aspect other than 4:3 gets the narrow widths: 640 instead of 720, while PAL
  // stays at 720.
  const bool wide = aspect == kAspect4By3 || !ntsc;
  const int fullHeight = ntsc ? 480 : 576;
  switch (resolution) {
    case 0:
      return {wide ? 720 : 640, fullHeight};
    case 5:
      return {wide ? 704 : 640, fullHeight};
    case 1:
      return {480, fullHeight};
    case 2:
      return {wide ? 352 : 320, fullHeight};
    case 3:
      return {wide ? 352 : 320, fullHeight / 2};
    case 4:
      return {wide ? 176 : 160, fullHeight / 4};
    default:
      return {16, 16};
  }
}

long StandardOfSpans(std::int64_t timeSpan, std::int64_t mediaSpan) {
  if (mediaSpan == 0) return kStandardPal;
  // The division drops the remainder, so 800001 over 2 still gives 400000 and PAL.
  return timeSpan / mediaSpan == 400000 ? kStandardPal : kStandardNtsc;
}

PreFilterStrength PreFilterOf(long choice) {
  static constexpr PreFilterStrength kStrengths[] = {{0, 0},   {60, 40}, {84, 40},
                                                     {84, 64}, {84, 80}, {84, 120}};
  return choice >= 0 && choice < 6 ? kStrengths[choice] : PreFilterStrength{};
}

PictureOffsets OffsetsOf(int pendingWidth, int codedWidth) {
  if (pendingWidth == 352 && codedWidth == 720) return {-8, -4};
  if (pendingWidth == 720 && codedWidth == 704) return {16, 8};
  return {};
}

int CountPictureHeaders(const std::uint8_t* data, std::int32_t size) {
  int count = 0;
  // Each start code's 1 found by memchr: a constant-rate stream's repeated pictures are mostly
  // zero stuffing, which a byte-by-byte look would crawl over.
  for (std::int32_t one = 2; one + 1 < size; ++one) {
    // The search stops one byte short of the end because the byte after the 1 is read below. The
    // bytes 0 0 1 0 count once.
    const void* found = std::memchr(data + one, 1, std::size_t(size - 1 - one));
    if (!found) break;
    one = std::int32_t(static_cast<const std::uint8_t*>(found) - data);
    if (data[one - 2] == 0 && data[one - 1] == 0 && data[one + 1] == 0) ++count;
  }
  return count;
}

}  // namespace boardctl
