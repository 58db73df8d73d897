// Synthetic elementary streams and a small program-stream reader for the
// multiplexer's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_codecs/stream_multiplexer_api.h"

namespace muxtest {

// MPEG-1 video: per GOP a sequence header and GOP header, then pictures in
// coded order I P B B P B B... (temporal references 2, 0, 1, 5, 3, 4...) when
// withB, else I P P P; each picture is its header and one slice of filler.
std::vector<uint8_t> SyntheticVideo(int gops, int picturesPerGop, int pictureBytes, bool withB);
// Layer II frames at 192 kbit/s, 48 kHz, stereo (576 bytes each) of filler.
std::vector<uint8_t> SyntheticAudio(int frames);

MuxVideoStreamInfo VideoRecord(int32_t kind = 1, int32_t form = 1);
MuxAudioStreamInfo AudioRecord(int32_t kind = 32, uint32_t sampleRate = 48000, int32_t channels = 2,
                               uint32_t bitRate = 192000, int32_t form = 1);

struct MuxRun {
  bool ok = false;
  std::vector<uint8_t> output;
};
// Feeds both streams in alternating runs, collecting output after each put,
// then ends and reads the rest.
MuxRun MuxStreams(int32_t kind, const std::vector<uint8_t>& video,
                  const std::vector<uint8_t>& audio, uint32_t muxRate = 0);

struct Packet {
  size_t offset = 0;  // of the start code in the stream
  uint8_t id = 0;
  int64_t pts = -1;  // 90 kHz
  int64_t dts = -1;
  std::vector<uint8_t> payload;
};
struct Pack {
  size_t offset;
  int64_t scr;  // 90 kHz base
  bool systemHeader = false;
};
struct ProgramStream {
  bool valid = false;
  std::string error;
  std::vector<Pack> packs;
  std::vector<Packet> packets;  // padding packets left out
  bool endCode = false;
  // Concatenated payload of one stream id.
  std::vector<uint8_t> Payload(uint8_t id) const;
};
// Reads MPEG-1 system or MPEG-2 program stream syntax; zero bytes between
// packs are skipped.
ProgramStream ReadProgramStream(const std::vector<uint8_t>& bytes);

}  // namespace muxtest
