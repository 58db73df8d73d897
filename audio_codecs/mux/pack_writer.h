// Writes pack headers, system headers, packet headers and padding packets
// field by field into the output FIFO. One subclass per header syntax.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_codecs/internal/byte_fifo.h"
#include "audio_codecs/mux/packet_info.h"

namespace mux {

struct HeaderSizes {
  int32_t full;     // with the time fields the packet info asks for
  int32_t minimum;  // without time fields
};

// System header fields and the per-stream buffer bounds it lists.
struct SystemHeaderFields {
  uint32_t rateBound = 0;  // units of 50 bytes/s
  int32_t audioBound = 0;
  int32_t videoBound = 0;
  bool fixed = false;
  bool csps = false;
  bool audioLock = true;
  bool videoLock = false;
  struct Entry {
    uint8_t streamId;
    int32_t bufferSize;
  };
  std::vector<Entry> streams;
};

class PackWriter {
 public:
  virtual ~PackWriter() = default;

  // rateField is the mux_rate / ES_rate value (bits per second / 400).
  void Attach(audio::ByteFifo* out, uint32_t rateField) {
    out_ = out;
    rateField_ = rateField;
  }

  virtual void WritePadding(int32_t bytes) = 0;
  virtual HeaderSizes SizesFor(const MuxPacketInfo& info) const = 0;
  virtual void WritePacketHeader(const MuxPacketInfo& info, int32_t payload, int32_t header,
                                 int32_t stuffing) = 0;
  // Returns the pack header's size.
  virtual int32_t WritePackHeader(int64_t scr) = 0;
  // Returns the system header's size.
  int32_t WriteSystemHeader(const SystemHeaderFields& fields);

 protected:
  void PutStartCode(uint8_t code);
  // A 5-byte time field: prefix nibble, 33 bits with markers.
  void PutTimeField(uint8_t prefix, int64_t ticks27);
  // Two bytes: the 2-bit prefix, then the P-STD scale and size bound.
  void PutBufferField(uint8_t prefix, uint8_t streamId, int32_t bufferSize);
  // Three bytes: marker, a 22-bit rate in units of 50 bytes/s, marker.
  void PutRateField(uint32_t rate);
  static int32_t TimeBytes(int32_t timeFlags) {
    return timeFlags == kPtsAndDts ? 10 : timeFlags == kPtsOnly ? 5 : 0;
  }

  audio::ByteFifo* out_ = nullptr;
  uint32_t rateField_ = 0;
};

// P-STD scale bit and 13-bit size bound of a decoder buffer: video in
// 1024-byte units, everything else in 128-byte units.
inline uint16_t BufferBits(uint8_t streamId, int32_t bufferSize) {
  const int32_t bound = IsVideoId(streamId) ? bufferSize / 1024 : bufferSize / 128;
  return static_cast<uint16_t>((IsVideoId(streamId) ? 0x2000 : 0) | (bound & 0x1FFF));
}

}  // namespace mux
