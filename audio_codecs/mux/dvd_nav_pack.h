// The navigation pack that opens every DVD video object unit (VOBU): pack
// header, system header, presentation control (PCI) and search (DSI) packets.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio_codecs/internal/byte_fifo.h"

namespace mux {

struct VobuVideoPacket {
  int64_t pts;          // 90 kHz
  int32_t pictureType;  // 1 I, 2 P, 3 B
  int32_t pack;         // index of its pack in the VOBU (0 is the navigation pack)
};

struct Vobu {
  int64_t firstPack = 0;      // packs written before this VOBU
  int32_t packs = 1;          // its navigation pack included
  int32_t previousPacks = 0;  // packs of the VOBU before, 0 for the first
  bool last = false;
  int64_t startClock = 0;              // 27 MHz, the navigation pack's SCR
  std::vector<VobuVideoPacket> video;  // video packets that carry times
};

// Presentation times carried from one VOBU to the next.
struct NavTimes {
  int64_t previousEnd = 0x7FFFFFFF;
  int64_t vobStart = 0;
};

constexpr int32_t kDvdPack = 2048;

// The 2034 bytes that follow the navigation pack's pack header.
std::array<uint8_t, kDvdPack - 14> NavPackBody(const Vobu& vobu, NavTimes& times, float frameRate);

// Four BCD bytes hours, minutes, seconds, frames (frames ORed with the rate flag).
std::array<uint8_t, 4> DvdTimeCode(int64_t ticks90, float frameRate);

}  // namespace mux
