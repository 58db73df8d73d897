// Access units of the two elementary streams: MPEG-1/2 pictures (with the
// sequence and GOP headers that lead them) and MPEG audio or AC-3 frames, cut
// from bytes that arrive in pieces of any size. Each parser throws away what
// comes before its first sequence header or audio sync and gives every unit
// its decoding and presentation times from the start of the stream, in 27 MHz
// ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsmux {

inline constexpr int64_t kClock = 27000000;

struct AccessUnit {
  std::vector<std::uint8_t> bytes;
  int64_t dts = 0;
  int64_t pts = 0;
};

// The stream types a program map gives the streams found.
enum StreamType : std::uint8_t {
  kNoStream = 0,
  kMpeg1Video = 0x01,
  kMpeg2Video = 0x02,
  kMpeg1Audio = 0x03,
  kMpeg2Audio = 0x04,
  kAc3Audio = 0x81,
};

class UnitParser {
 public:
  virtual ~UnitParser() = default;
  void Append(const std::uint8_t* data, std::size_t count);
  // The next whole unit; at the stream's end also the last one.
  virtual std::optional<AccessUnit> Next(bool ended) = 0;
  StreamType Type() const { return type_; }
  std::size_t Pending() const { return data_.size(); }

 protected:
  // Drops the first count bytes of the pending data.
  void Drop(std::size_t count);
  // Takes the first count bytes as a unit.
  AccessUnit Take(std::size_t count, int64_t dts, int64_t pts);

  std::vector<std::uint8_t> data_;
  StreamType type_ = kNoStream;
};

class VideoUnits final : public UnitParser {
 public:
  std::optional<AccessUnit> Next(bool ended) override;

 private:
  bool Synchronise();
  // Reads the start code at i; false when its fields have not all arrived.
  bool ReadHeader(std::size_t i);
  AccessUnit TakeUnit(std::size_t count);

  bool synced_ = false;
  std::size_t scan_ = 0;
  bool picture_ = false;  // the pending unit holds its picture header
  bool gop_ = false;      // and a GOP header came before it
  int temporalReference_ = 0;
  int64_t frameTicks_ = kClock / 25;
  int64_t coded_ = 0;    // pictures taken so far
  int64_t gopBase_ = 0;  // the first picture of the current GOP, in coding order
};

class AudioUnits final : public UnitParser {
 public:
  std::optional<AccessUnit> Next(bool ended) override;

 private:
  struct Frame {
    StreamType type;
    std::size_t bytes;
    int samples;
    int rate;
  };
  static std::optional<Frame> ReadFrame(const std::uint8_t* p);
  // Whether the frame at `at` is one of the stream's.
  bool Confirmed(std::size_t at, const Frame& frame) const;

  int64_t samples_ = 0;  // samples taken so far
};

}  // namespace tsmux
