// Spends the frame's bits: masking curves per block and channel, then per
// block the SNR offset that fills that block's share of the remaining bits.
#pragma once

#include "audio_codecs/ac3/ac3_frame.h"

namespace audio::ac3 {

// `sideBits` are the frame's bits other than mantissas. Leaves the offsets in
// frame.allocation and the pointers in data.bap; false when nothing fits.
bool AllocateBits(Frame& frame, FrameData& data, int sideBits);

}  // namespace audio::ac3
