// Per-frame choices made before any audio is looked at: frame size, defaults
// of the bit-stream information, bandwidth, coupling and rematrixing layout.
#pragma once

#include "audio_codecs/ac3/ac3_encoder_state.h"

namespace audio::ac3 {

// Base code, or base + 1 when that keeps the average at the nominal bit rate.
int ChooseFrameSizeCode(const EncoderState& state);

// Fills state.frame for the next frame; false when the settings are invalid or
// the bit rate is too low for the mode.
bool SetUpFrame(EncoderState& state, int frmsizecod);

}  // namespace audio::ac3
