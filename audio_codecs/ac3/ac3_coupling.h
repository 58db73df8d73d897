// Channel coupling: one coupling channel above the coupling begin frequency
// and, per coupled channel and band, the coordinate that scales it back.
#pragma once

#include "audio_codecs/ac3/ac3_frame.h"

namespace audio::ac3 {

// Builds the coupling channel's coefficients and the quantised coordinates.
void Couple(Frame& frame, FrameData& data);

}  // namespace audio::ac3
