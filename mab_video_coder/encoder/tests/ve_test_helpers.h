// Parameter records and an encoding run shared by the video encoder interface's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "general/auth/au_records.h"
#include "mab_video_coder/encoder/ve.h"

namespace vetest {

// CIF at 25 frames/s, 768 kbit/s constant rate, one key VOP a second, no B-VOPs.
VE_EncodingParams CifParams();
// QCIF at 15 frames/s, 64 kbit/s, VBV 163839 bits, restricted to the Simple profile.
VE_EncodingParams SimpleQcifParams();

struct CodedUnit {
  int64_t inputTime;  // -1 for units that came out of the drain
  AU_AccessUnit unit;
  std::vector<uint8_t> bytes;
};

struct Encoding {
  std::vector<uint8_t> header;  // the decoder-specific information
  std::vector<CodedUnit> units;
  std::vector<int64_t> inputTimes;
};

// Encodes the frames of a raw 4:2:0 file at 1/TimeResolution steps of VOPTimeIcrement,
// then drains the encoder. With two passes the frames go through once in encoding mode 1
// and again in mode 2, and only the second pass is kept. Fails the test on any error.
Encoding EncodeRawFile(const VE_EncodingParams& params, const std::string& rawPath, int frames,
                       int passes = 1);
// The header followed by every access unit: an MPEG-4 Part 2 elementary stream.
void WriteElementaryStream(const Encoding& encoding, const std::string& path);

}  // namespace vetest
