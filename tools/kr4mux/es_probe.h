// Reads the stream records the multiplexer needs from the first headers of a
// video or audio elementary stream.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio_codecs/stream_multiplexer.h"

namespace kr4mux {

// From the first sequence header (and sequence extension for MPEG-2); a
// stream marked variable-rate gets its average rate.
std::optional<MuxVideoStreamInfo> ProbeVideo(const std::vector<uint8_t>& es);
// From the first Layer I/II frame header.
std::optional<MuxAudioStreamInfo> ProbeAudio(const std::vector<uint8_t>& es);

// Whether a picture follows the first sequence header.
bool HoldsPicture(const std::vector<uint8_t>& es);
// Whether the first frame, as its header describes it, is whole.
bool HoldsWholeFrame(const std::vector<uint8_t>& es, const MuxAudioStreamInfo& info);

}  // namespace kr4mux
