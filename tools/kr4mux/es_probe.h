// Reads the stream records the multiplexer needs from the first headers of a
// video or audio elementary stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "audio_codecs/stream_multiplexer_api.h"

namespace kr4mux {

// Counts the picture start codes of a stream handed over in pieces, each code
// after the end of the one before, and its bytes.
class PictureCounter {
 public:
  void Add(const uint8_t* data, size_t size);
  uint64_t Pictures() const { return pictures_; }
  uint64_t Bytes() const { return bytes_; }

 private:
  uint32_t last_ = 0;  // the latest four bytes
  int since_ = 0;      // bytes since the latest code, up to 4
  uint64_t pictures_ = 0;
  uint64_t bytes_ = 0;
};

// From the first sequence header (and sequence extension for MPEG-2) in
// `head`, the stream's start up to its first picture; a stream marked
// variable-rate gets its average rate over what `count` counts of the whole.
std::optional<MuxVideoStreamInfo> ProbeVideo(const std::vector<uint8_t>& head,
                                             const std::function<PictureCounter()>& count);
// The same for a stream held whole.
std::optional<MuxVideoStreamInfo> ProbeVideo(const std::vector<uint8_t>& es);
// From the first Layer I/II frame header.
std::optional<MuxAudioStreamInfo> ProbeAudio(const std::vector<uint8_t>& es);

// Whether a picture follows the first sequence header.
bool HoldsPicture(const std::vector<uint8_t>& es);
// Whether the first frame, as its header describes it, is whole.
bool HoldsWholeFrame(const std::vector<uint8_t>& es, const MuxAudioStreamInfo& info);

}  // namespace kr4mux
