#include "vob_units.h"

#include <cstddef>

namespace muxtools {

namespace {

constexpr size_t kPack = 2048;
constexpr size_t kPackHeader = 14;  // MPEG-2 pack header without stuffing

bool StartCodeAt(const uint8_t* p, uint8_t code) {
  return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

// Whether the video PES packet right after the pack header opens its payload
// with a sequence header.
bool OpensWithSequenceHeader(const uint8_t* pack) {
  const uint8_t* packet = pack + kPackHeader;
  const size_t payload = 9 + packet[8];
  return payload + 4 <= kPack - kPackHeader && StartCodeAt(packet + payload, 0xB3);
}

}  // namespace

VobuScan ScanVobus(const std::vector<uint8_t>& vob) {
  VobuScan scan;
  bool awaitingVideo = false;
  for (size_t at = 0; at + kPack <= vob.size(); at += kPack) {
    const uint8_t* pack = vob.data() + at;
    if (StartCodeAt(pack + kPackHeader, 0xBB)) {
      ++scan.vobus;
      awaitingVideo = true;
    } else if (awaitingVideo && StartCodeAt(pack + kPackHeader, 0xE0)) {
      awaitingVideo = false;
      if (!OpensWithSequenceHeader(pack)) {
        scan.strayOpenings.push_back(static_cast<int64_t>(at / kPack));
      }
    }
  }
  return scan;
}

}  // namespace muxtools
