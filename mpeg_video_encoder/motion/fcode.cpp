/*
 * Turns the vector extremes of a picture into f_codes, so the extremes must be recorded before
 * ComputeFCodes runs.
 */
#include "mpeg_video_encoder/motion/fcode.h"

#include <algorithm>
#include <cstdlib>

namespace venc {

int FCodeForMagnitude(int magnitude) {
  // Code f covers magnitudes up to 2^(f + 3) - 1: 15 gives 1, 16 and 31 give 2, and 32 gives 3.
  if (magnitude + 1 <= 16) return 1;
  int f = 2;
  while (magnitude + 1 > (1 << (f + 3))) ++f;
  return f;
}

void ComputeFCodes(const Picture& picture, bool mpeg2, int fCodes[4]) {
  for (int direction = 0; direction < 2; ++direction) {
    const bool forward = direction == 0;
    const MotionVector& high = picture.Motion().Maximum(forward);
    const MotionVector& low = picture.Motion().Minimum(forward);
    int h = FCodeForMagnitude(std::max(std::abs(high.x), std::abs(low.x)));
    int v = FCodeForMagnitude(std::max(std::abs(high.y), std::abs(low.y)));
    // The larger code has to serve both components: 2 and 3 become 3 and 3.
    if (!mpeg2) h = v = std::max(h, v);
    fCodes[2 * direction] = h;
    fCodes[2 * direction + 1] = v;
  }
  if (!mpeg2 && picture.GetCodingType() == kPictureP) fCodes[2] = fCodes[3] = 7;
}

}  // namespace venc
