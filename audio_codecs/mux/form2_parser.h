// Strips MPEG-1 packet headers and MPEG-2 PES headers from input that arrives
// as packets back to back, keeping only the payload. A packet may be split
// anywhere between calls.
#pragma once

#include <cstdint>

#include "audio_codecs/internal/byte_fifo.h"

namespace mux {

class Form2Parser {
 public:
  // Appends the payload carried by data to out. Fails when a payload run does
  // not fit; the call's remaining payload is then dropped, but parsing goes on
  // so that the next call continues in step with the packets.
  bool Feed(const uint8_t* data, int32_t size, audio::ByteFifo& out);

 private:
  enum class Step { kStart, kMpeg1Header, kMpeg2Header, kSkip, kPayload };

  static constexpr int32_t kHeaderCapacity = 128;

  // Consumes header bytes of the current step; returns how many were taken.
  int32_t TakeHeader(const uint8_t* data, int32_t size);
  void EndStartBytes();
  void EndMpeg1Header(int32_t headerLength);
  void EndMpeg2Header();
  void Continue(int64_t payload, int64_t skip);

  uint8_t header_[kHeaderCapacity] = {};
  int32_t held_ = 0;
  int64_t packetSize_ = 0;  // packet length field + 6
  int64_t payloadLeft_ = 0;
  int64_t skipLeft_ = 0;
  Step step_ = Step::kStart;
};

// Length of an MPEG-1 packet header (from the start code) held in h, 0 while
// more bytes are needed, -1 when it cannot end inside the header buffer.
int32_t Mpeg1PacketHeaderLength(const uint8_t* h, int32_t held, int32_t capacity);

}  // namespace mux
