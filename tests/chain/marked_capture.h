// A board fed with 60 s of marked media, run through the example graphs by kr4host.
#pragma once

#include <string>

#include "audio_codecs/tests/mpeg_audio_helpers.h"

namespace chain_test {

// Written once per process: a small clip whose pictures 0, 250, 500... (every 10 s) are
// white, a WAV with a 5 ms burst at the same moments, and a WAV whose every stereo frame
// gives its own number (left + 16384, plus right + 16384 times 32768).
struct MarkedMedia {
  std::string clip, clicks, counter;
};
const MarkedMedia& Media();

// The example graph (host/examples or examples) copied into `dir` and run there by kr4host
// for `seconds` with these boards, every component library registered.
audio_test::CommandResult RunGraph(const audio_test::TempDir& dir, const std::string& graph,
                                   const std::string& boards, int seconds);
// The pictures the last progress line says were captured, -1 when it says none.
int CapturedPictures(const std::string& output);

}  // namespace chain_test
