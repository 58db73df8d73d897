// Shared pieces of the transport-stream tests: elementary streams from ffmpeg,
// a small reader of our own packets, and the outside tools' views of a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tstest {

struct Streams {
  std::vector<std::uint8_t> video, audio;
};

// Test-pattern video at 25 pictures a second and a tone from ffmpeg, as
// elementary streams of the given encoders (the encoder's name is also its raw
// format). The video averages 4000 kbit/s, or keeps to constantKbps when given
// (ffmpeg falls well short of the average on the plain pattern). Made once per test run for
// every test that asks for the same.
Streams MakeStreams(const std::string& folder, const std::string& videoCodec,
                    const std::string& audioCodec, int seconds = 2, int constantKbps = 0);

// The PES headers that start on a PID: the flag byte after the length, and the
// payload bytes of the whole PES packet.
struct PesStart {
  std::uint8_t flags;
  std::size_t payloadBytes;
};
std::vector<PesStart> PesStarts(const std::vector<std::uint8_t>& ts, std::uint16_t pid);

// What ffmpeg copies out of a transport stream file without decoding:
// the first video and the first audio stream in their raw formats.
Streams CopyOut(const std::string& tsPath, const std::string& videoCodec,
                const std::string& audioCodec);

// The gaps between successive PCRs in 27 MHz ticks, as tstools' tsreport -timing tells them.
std::vector<std::int64_t> PcrGaps(const std::string& tsPath);

}  // namespace tstest
