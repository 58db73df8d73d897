// Stereo rematrixing: bands where sum and difference code better than left
// and right are replaced by (L + R) / 2 and (L - R) / 2.
#pragma once

#include "audio_codecs/ac3/ac3_frame.h"

namespace audio::ac3 {

void Rematrix(Frame& frame, FrameData& data);

}  // namespace audio::ac3
