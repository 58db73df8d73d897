// Turns each channel slot's coefficients into coded exponents and their
// power spectral density, choosing the exponent strategies on the way.
#pragma once

#include "audio_codecs/ac3/ac3_exponents.h"
#include "audio_codecs/ac3/ac3_frame.h"

namespace audio::ac3 {

ExponentLayout LayoutOf(const Frame& frame, int slot);

void AnalyseSpectrum(Frame& frame, FrameData& data);

}  // namespace audio::ac3
