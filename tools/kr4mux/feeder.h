// Feeds two whole elementary streams through the multiplexer the way a live
// client does: small runs, the stream that is behind in time first, output
// collected after every run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio_codecs/stream_multiplexer.h"

namespace kr4mux {

struct Elementary {
  const std::vector<uint8_t>* bytes;
  uint32_t bitRate;
};

struct FeedResult {
  bool refused = false;       // the multiplexer did not take the streams or the rate
  bool outputFailed = false;  // the sink refused output
  std::string error;          // empty on success
};

using Sink = std::function<bool(const uint8_t* data, size_t size)>;

// muxRate 0: variable rate, or the kind's own. A stream whose input is all
// put is ended early when the multiplexer waits for it, so the longer one
// runs on to its end.
FeedResult Multiplex(int32_t kind, uint32_t muxRate, const MuxVideoStreamInfo& videoInfo,
                     const MuxAudioStreamInfo& audioInfo, Elementary video, Elementary audio,
                     const Sink& sink);

}  // namespace kr4mux
