// Pictures and an outside decoder for the tests of the MPEG-4 video component.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mab/plumbing/mab_buffer_pool.h"
#include "mab/tests/recording_stream.h"

namespace mabtest {

// Buffers of the pool not in it now.
int32_t BuffersOut(const MAB_BufferPool& pool);
// Waits until the video component has taken every frame pushed from pool, which a stop would
// otherwise drop from its ring: each buffer is back but the one the component holds and those
// out before the pushes (outBefore, from BuffersOut). The limit is one only a hang reaches; a
// component that ends in error (ended) ends the wait too.
void AwaitFramesTaken(const MAB_BufferPool& pool, int32_t outBefore = 0,
                      const std::function<bool()>& ended = {});
// A planar 4:2:0 luma ramp that moves with n, on flat chroma.
std::vector<uint8_t> MovingPicture(int width, int height, int n);
// The moving ramp with a fresh grain of +-amplitude on every sample of picture n, which no
// prediction removes: the coded size follows the rate control.
std::vector<uint8_t> GrainyPicture(int width, int height, int n, int amplitude);
// Writes the header and the units as an elementary stream to path; ffprobe's count of
// decoded frames, -1 on any decoding error.
int DecodedVideoFrames(const std::string& path, const std::vector<uint8_t>& header,
                       const std::vector<RecordingStream::Unit>& units);
// The same stream's packet sizes as ffprobe reads them, in stream order; empty on any error.
std::vector<int> ProbedPacketSizes(const std::string& path, const std::vector<uint8_t>& header,
                                   const std::vector<RecordingStream::Unit>& units);

}  // namespace mabtest
