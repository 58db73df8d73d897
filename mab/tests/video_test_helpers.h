// Pictures and an outside decoder for the tests of the MPEG-4 video component.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mab/tests/recording_stream.h"

namespace mabtest {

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
