// One elementary stream inside the multiplexer: its parsed access units, the
// model of its decoder buffer and the bytes it may send next. Positions are
// absolute byte offsets in the elementary stream; times are 27 MHz counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "audio_codecs/internal/byte_fifo.h"
#include "audio_codecs/mux/packet_info.h"

namespace mux {

// Where a unit begins, from the read position, and its presentation time.
struct UnitMark {
  int64_t offset = -1;  // -1 when there is none
  int64_t pts = -1;
};

struct AccessUnit {
  int64_t start;      // first byte: a preceding sequence or GOP header, else the start code
  int64_t codeStart;  // the picture start code or the audio frame header
  int64_t pts;
  int64_t dts;
  bool randomAccess = false;  // a sequence or GOP header precedes the picture
  int32_t pictureType = 3;    // 1 I, 2 P, 3 B (audio: 3)
};

class MuxStream {
 public:
  MuxStream(uint8_t id, audio::ByteFifo& input, const bool& inputEnded, int32_t bufferSize,
            int64_t origin);
  virtual ~MuxStream() = default;
  MuxStream(const MuxStream&) = delete;
  MuxStream& operator=(const MuxStream&) = delete;

  // Parses what has arrived since the last call.
  virtual void UpdateParsing() = 0;

  uint8_t Id() const { return id_; }
  bool InputEnded() const { return inputEnded_; }
  bool Exhausted() const { return input_.GetFill() == 0; }
  int32_t BufferSize() const { return bufferSize_; }
  int32_t UsableSize() const { return usableSize_; }
  int64_t Fullness() const { return fullness_; }

  // Whole units ready to go; once the input has ended, everything buffered.
  int64_t BytesAvailable() const;
  // Decoding time of the next unit to start in a packet, INT64_MAX when none.
  int64_t NextUnitTime() const;
  bool AboutToRunDry() const;
  // Units in the decoder model, and the first one's decoding time.
  size_t ModelledUnits() const { return model_.size(); }
  int64_t FirstDecodeTime() const { return model_.front().decodeTime; }
  MuxPacketInfo PacketInfo(int64_t clock) const;
  // The first unit opening with a sequence or GOP header whose first byte lies
  // beyond the read position.
  UnitMark NextRandomAccess() const;

  // Copies bytes of payload into out, enters them into the decoder model and
  // drops them from the input.
  void Send(int32_t bytes, int64_t clock, audio::ByteFifo& out);
  // Removes the units the decoder has taken by the given clock.
  void ReleaseDecoded(int64_t clock);

 protected:
  virtual int64_t ParsedEnd() const = 0;
  // Where the unit that may be shown last begins, -1 for none: a reader finds
  // the stream's end from that unit's times, which it only carries when it
  // begins a packet.
  virtual int64_t LastShownStart() const { return -1; }
  int64_t ReadPosition() const;
  int64_t BufferedEnd() const { return ReadPosition() + input_.GetFill(); }
  const uint8_t* At(int64_t position) const {
    return input_.GetReadPointer() + (position - ReadPosition());
  }
  void QueueUnit(const AccessUnit& unit) { units_.push_back(unit); }

  const int64_t origin_;

 private:
  struct ModelEntry {
    int64_t decodeTime;
    int64_t bytes;
  };

  const AccessUnit* NextUnit() const;
  void EnterModel(int64_t from, int64_t to, int64_t clock);
  void AddToModel(int64_t bytes, int64_t decodeTime, int64_t clock);
  void DropSentUnits();

  const uint8_t id_;
  audio::ByteFifo& input_;
  const bool& inputEnded_;
  const int32_t bufferSize_;
  const int32_t usableSize_;
  int64_t fullness_ = 0;
  std::deque<AccessUnit> units_;
  std::deque<ModelEntry> model_;
};

}  // namespace mux
