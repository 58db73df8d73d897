/*
 * Counts the VOBUs in a VOB and lists those whose first video packet lacks a sequence header.
 * Packs and packets come as two lists, merged here by byte offset.
 */
#include "vob_units.h"

#include "audio_codecs/tests/mux_test_helpers.h"

namespace muxtools {

namespace {

bool OpensWithSequenceHeader(const std::vector<uint8_t>& payload) {
  return payload.size() >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 &&
         payload[3] == 0xB3;
}

}  // namespace

VobuScan ScanVobus(const std::vector<uint8_t>& vob) {
  const muxtest::ProgramStream ps = muxtest::ReadProgramStream(vob);
  VobuScan scan;
  bool awaitingVideo = false;
  size_t next = 0;  // the first pack not yet passed
  const auto passPacksBefore = [&](size_t offset) {
    for (; next < ps.packs.size() && ps.packs[next].offset < offset; ++next) {
      if (!ps.packs[next].systemHeader) continue;
      ++scan.vobus;
      awaitingVideo = true;
    }
  };
  for (const muxtest::Packet& packet : ps.packets) {
    passPacksBefore(packet.offset);
    if (!awaitingVideo || packet.id != 0xE0) continue;
    awaitingVideo = false;
    // A navigation pack has been passed, so next is at least 1 and next - 1 is the pack holding
    // this packet.
    if (!OpensWithSequenceHeader(packet.payload))
      scan.strayOpenings.push_back(static_cast<int64_t>(next - 1));
  }
  // Counts navigation packs that follow the last packet.
  passPacksBefore(vob.size());
  return scan;
}

}  // namespace muxtools
