/*
 * Runs a state machine over the input that survives between calls, so a packet may be cut at any
 * byte. Feed copies payload runs, passes over skipped bytes and hands the rest to TakeHeader,
 * which collects a header until its length is known. Continue then sets the bytes to skip and the
 * payload that follows them.
 */
#include "audio_codecs/mux/form2_parser.h"

#include <algorithm>

namespace mux {

int32_t Mpeg1PacketHeaderLength(const uint8_t* h, int32_t held, int32_t capacity) {
  // Bytes 0 to 5 are the start code and length field, so stuffing can begin at byte 6. With no
  // stuffing, a buffer field and a 0x2x marker, the header ends at 6 + 2 + 5 = 13.
  int32_t i = 6;
  while (i < held && h[i] == 0xFF) ++i;
  if (i >= capacity) return -1;
  if (i >= held) return 0;
  if ((h[i] & 0xC0) == 0x40) i += 2;  // buffer scale and size
  if (i >= capacity) return -1;
  if (i >= held) return 0;
  const uint8_t marker = h[i] & 0xF0;
  const int32_t end = i + (marker == 0x20 ? 5 : marker == 0x30 ? 10 : 1);
  return end > capacity ? -1 : end;  // end is known once byte i is held
}

void Form2Parser::Continue(int64_t payload, int64_t skip) {
  held_ = 0;
  payloadLeft_ = payload;
  skipLeft_ = skip;
  // Skipped bytes come before the payload, and Feed moves on to the payload once they are gone.
  step_ = skip > 0 ? Step::kSkip : payload > 0 ? Step::kPayload : Step::kStart;
}

void Form2Parser::EndStartBytes() {
  packetSize_ = ((header_[4] << 8) | header_[5]) + 6;
  step_ = (header_[6] & 0xC0) == 0x80 ? Step::kMpeg2Header : Step::kMpeg1Header;
}

void Form2Parser::EndMpeg1Header(int32_t headerLength) {
  if (headerLength < 0 || headerLength > packetSize_) {
    Continue(0, packetSize_ - held_);  // malformed: the rest of the packet is dropped
    return;
  }
  // The length is known at the marker byte, before the time bytes have arrived. A 13-byte header
  // recognised after 9 bytes leaves 4 to skip.
  Continue(packetSize_ - headerLength, headerLength - held_);
}

void Form2Parser::EndMpeg2Header() {
  const int64_t dataLength =
      held_ == 9 ? header_[8] : packetSize_;  // a packet too short for the header ends
  if (dataLength >= packetSize_) {
    Continue(0, 0);
  } else if (9 + dataLength > packetSize_) {
    Continue(0, packetSize_ - 9);  // header data runs past the packet
  } else {
    // A packet of 2034 bytes with 10 bytes of header data has 2034 - 9 - 10 = 2015 bytes of
    // payload.
    Continue(packetSize_ - 9 - dataLength, dataLength);
  }
}

int32_t Form2Parser::TakeHeader(const uint8_t* data, int32_t size) {
  int32_t taken = 0;
  while (taken < size) {
    header_[held_++] = data[taken++];
    if (step_ == Step::kStart) {
      if (held_ == 6 && ((header_[4] << 8) | header_[5]) == 0) {
        Continue(0, 0);  // an empty packet
        return taken;
      }
      if (held_ == 7) {
        EndStartBytes();
        // An MPEG-1 header may already end with this seventh byte, so that case falls through to
        // the length check below.
        if (step_ == Step::kMpeg2Header) continue;
      } else {
        continue;
      }
    }
    if (step_ == Step::kMpeg2Header) {
      if (held_ == 9 || held_ == packetSize_) {
        EndMpeg2Header();
        return taken;
      }
      continue;
    }
    const int32_t length = Mpeg1PacketHeaderLength(header_, held_, kHeaderCapacity);
    // If the whole packet is held and the length is still 0, the header never ended, and it is
    // passed on as malformed.
    if (length != 0 || held_ == packetSize_) {
      EndMpeg1Header(length == 0 ? -1 : length);
      return taken;
    }
  }
  return taken;
}

bool Form2Parser::Feed(const uint8_t* data, int32_t size, audio::ByteFifo& out) {
  bool fits = true;
  int32_t at = 0;
  while (at < size) {
    const int32_t left = size - at;
    if (step_ == Step::kPayload) {
      const int32_t run = static_cast<int32_t>(std::min<int64_t>(payloadLeft_, left));
      if (fits && !out.Write(data + at, run)) fits = false;
      at += run;
      payloadLeft_ -= run;
      if (payloadLeft_ == 0) step_ = Step::kStart;
    } else if (step_ == Step::kSkip) {
      const int32_t run = static_cast<int32_t>(std::min<int64_t>(skipLeft_, left));
      at += run;
      skipLeft_ -= run;
      if (skipLeft_ == 0) step_ = payloadLeft_ > 0 ? Step::kPayload : Step::kStart;
    } else {
      at += TakeHeader(data + at, left);
    }
  }
  return fits;
}

}  // namespace mux
