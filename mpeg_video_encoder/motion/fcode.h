#pragma once

#include "mpeg_video_encoder/schedule/picture.h"

namespace venc {

// The smallest f_code whose range holds a vector component of magnitude m (half samples).
int FCodeForMagnitude(int magnitude);

// f_codes {forward h, v, backward h, v} of a P or B picture from its vector
// extremes. MPEG-1 shares one code between both components, and a P picture
// sends 7 for the unused backward codes.
void ComputeFCodes(const Picture& picture, bool mpeg2, int fCodes[4]);

}  // namespace venc
