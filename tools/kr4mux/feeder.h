// Feeds two elementary streams through the multiplexer the way a live client
// does: small runs, the stream that is behind in time first, output collected
// after every run. The streams are read as they are put, so memory stays the
// same however long they are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "audio_codecs/stream_multiplexer_api.h"

namespace kr4mux {

// Reads up to `size` bytes of a stream into `data` and returns how many, 0 at
// its end; sets `error` when reading fails.
using Reader = std::function<size_t(uint8_t* data, size_t size, std::string& error)>;

struct Elementary {
  Reader read;
  uint32_t bitRate;
};

struct FeedResult {
  bool refused = false;       // the multiplexer did not take the streams or the rate
  bool inputFailed = false;   // a stream could not be read
  bool outputFailed = false;  // the sink refused output
  uint64_t fed[2] = {0, 0};   // video and audio bytes put
  std::string error;          // empty on success
};

using Sink = std::function<bool(const uint8_t* data, size_t size)>;

// muxRate 0: variable rate, or the kind's own. A stream whose input is all
// put is ended early when the multiplexer waits for it, so the longer one
// runs on to its end.
FeedResult Multiplex(int32_t kind, uint32_t muxRate, const MuxVideoStreamInfo& videoInfo,
                     const MuxAudioStreamInfo& audioInfo, const Elementary& video,
                     const Elementary& audio, const Sink& sink);

}  // namespace kr4mux
