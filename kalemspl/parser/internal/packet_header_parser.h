// The timing tracker of a parser chain: it sees every header the parser dispatches
// and gives each access unit its presentation and decoding time stamps (90 kHz),
// its number, its time in milliseconds and its place. The audio kind counts frames,
// the video kind follows groups of pictures and temporal references.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "kalemspl/parser/info_block.h"
#include "kalemspl/parser/internal/ref_counted.h"
#include "kalemspl/parser/internal/timing_record.h"

namespace kalem {

class PacketHeaderParser : public RefCounted {
 public:
  // Set once the first unit has been timed.
  bool IsActive() const { return active_; }
  virtual void SetScrCorrection(bool on) { scrCorrection_ = on; }
  // The record the next unit takes: null while not active; the pending record while
  // the current one has no time.
  const TimingRecord* GetTimingRecord() const;
  // The first timed unit's values; null while not active.
  const TimingRecord* GetFirstRecord() const { return active_ ? &first_ : nullptr; }
  // Units per second and 90 kHz ticks per unit; 1 while not active.
  virtual uint32_t GetUnitRate(double* rate) const;
  virtual uint32_t GetTicksPerUnit(double* ticks) const;
  bool IsEnded() const { return ended_; }
  // False when a unit met after a jump cannot be numbered: it carries no time and its
  // place does not tell how many units lie before it.
  virtual bool CanNumberAfterJump() const { return true; }
  // Where to read from for a seek to `time` (90 kHz): the place of a unit numbered
  // while counting, at or before that time; false when there is none to give.
  virtual bool CountedPlace(int64_t time, int64_t* position) const;

  // Before parsing again from the first byte: numbering restarts from the first record.
  virtual uint32_t Reset();
  // Before data from another place: the next units are timed from what they carry.
  virtual uint32_t ResetForSeek();
  // Values the next unit takes over (after a jump); 1 while not active.
  uint32_t SetPendingRecord(const TimingRecord* record);
  virtual uint32_t SetCurrentRecord(const TimingRecord* record);
  virtual void EndOfData();

  // 1 for a null block or an id beyond the table.
  uint32_t DispatchInfoBlock(ParserInfoBlock* block);
  // A packet header that starts at `position`, with its presentation time or -1: the
  // demultiplexers' packet headers come through here.
  void NotePacketHeader(int64_t position, int64_t pts);
  // The input's clock reference (a pack's SCR, a transport packet's PCR), 90 kHz: the
  // stamps that follow are judged by it.
  virtual void NoteClock(int64_t clock);

 protected:
  PacketHeaderParser();

  // The unit whose header starts at `position` takes the time of the packet it starts in.
  void TakePacketTime(int64_t position, bool bothStamps);
  void SetPlace(const ParserInfoBlock& block);

  TimingRecord current_;
  TimingRecord pending_;
  TimingRecord first_;
  int64_t firstPosition_ = -1;
  // The latest packet headers, the newest last: their places and times not yet taken
  // (-1). An audio frame may reach the tracker only after several later packet headers
  // (its header waited behind junk for the next one), and still takes its own packet's.
  struct PacketTime {
    int64_t position = -1;
    int64_t time = -1;
  };
  std::array<PacketTime, 8> packetTimes_{};
  double ticksPerUnit_ = 0;
  double unitsPerSecond_ = 0;
  int64_t scrCorrectionTicks_ = 0;  // added to the next packet time
  int64_t lastScr_ = -1;
  int64_t clockRun_ = -1;  // see TimingRecord::clockRun
  int64_t lastPackPosition_ = -1;
  // A time with the input's clock reference then, and the clock's run (a new one wherever
  // it leaps): the last clock, and the stream's last packet time taken; a time that leaps
  // from that waits for the next one to confirm it where no clock is known.
  struct Stamp {
    int64_t time = -1;
    int64_t clock = -1;
    int64_t run = -1;
  };
  Stamp clock_;
  Stamp lastStamp_;
  int64_t heldStamp_ = -1;
  bool packetHeadersSeen_ = false;
  bool ended_ = false;
  bool scrCorrection_ = false;
  bool active_ = false;

 private:
  uint32_t Place(ParserInfoBlock& block);
  uint32_t OnPacketHeader(ParserInfoBlock& block);
  // Whether a packet's time stamp is the stream's own, not damage; see the body.
  bool TrustsStamp(int64_t pts);
  // With the switch on, a pack whose clock runs ahead of its place in the stream
  // (at the pack's mux_rate) shifts the next packet time back by the difference.
  uint32_t OnPackHeader(ParserInfoBlock& block);

 protected:
  BlockHandlers<PacketHeaderParser> handlers_{&PacketHeaderParser::Place};
};

// x + 0.5 truncated toward zero, the rounding of all timing arithmetic.
inline int64_t HalfUp(double x) { return static_cast<int64_t>(x + 0.5); }

class AudioPacketHeaderParser final : public PacketHeaderParser {
 public:
  AudioPacketHeaderParser();
  void EndOfData() override { ended_ = true; }
  // ADTS frames, MPEG audio frames of a stream with a Xing, Info or VBRI tag (VBR), and
  // those whose places do not fit one constant length (see FitsPlace) vary in length:
  // without packet times only counting them tells.
  bool CanNumberAfterJump() const override { return packetHeadersSeen_ || !variableFrames_; }
  bool CountedPlace(int64_t time, int64_t* position) const override;

 private:
  uint32_t OnMpegAudioFrame(ParserInfoBlock& block);
  uint32_t OnAc3Frame(ParserInfoBlock& block);
  uint32_t OnLpcm(ParserInfoBlock& block);
  // rate and samples from the header; the unit number from the position uses
  // `frameBytes` (the mean frame length) and `firstPosition` when nothing else tells
  // it, rounded or (AC-3) truncated.
  uint32_t OnFrame(const ParserInfoBlock& block, uint32_t rate, uint32_t samples, double frameBytes,
                   int64_t firstPosition, bool rounded);
  uint32_t TimeFrame(const ParserInfoBlock& block, double frameBytes, int64_t firstPosition,
                     bool rounded);
  void TimeFirstFrame();

  // Every kIndexStep-th frame's place and number, kept while frames are counted one
  // by one: after a jump in a stream of varying frame lengths only a frame found at
  // one of these places has a number; the others wait untimed.
  struct CountedFrame {
    int64_t position;
    int64_t number;
  };
  static constexpr int64_t kIndexStep = 64;
  void NoteCounted(int64_t position, int64_t number);
  bool NumberFromIndex(int64_t position, int64_t* number) const;

  std::vector<CountedFrame> index_;
  bool variableFrames_ = false;
  // The numbers of this pass go back by counting to the first frame (not to a place).
  bool countedFromFirst_ = false;

  // MPEG audio frames numbered by place: the first frame's length, and how the lengths
  // go on: padded to the nominal mean (which is fractional), or all the unpadded length
  // (twolame pads none). Unknown while both fit.
  enum class Lengths { kEither, kPadded, kUnpadded };
  struct FirstFrame {
    uint32_t layer = 0;
    uint32_t bitRate = 0;
    uint32_t rate = 0;
    uint32_t length = 0;  // bytes without the padding slot
    uint32_t slot = 1;    // bytes the padding adds
    double mean = 0;      // nominal bytes per frame
  };
  // The number a frame `distance` bytes after the first has by its place; false when
  // no single way of lengths fits (then the stream's frames are counted).
  bool NumberFromPlace(int64_t distance, int64_t* number);
  // Whether frame `number` may lie `distance` bytes after the first; narrows `lengths_`.
  bool FitsPlace(int64_t distance, int64_t number);
  // From here on the frames are counted: numbers taken from places are dropped.
  void StartCounting();
  FirstFrame firstFrame_;
  Lengths lengths_ = Lengths::kEither;
  bool counting_ = false;
};

class VideoPacketHeaderParser final : public PacketHeaderParser {
 public:
  VideoPacketHeaderParser();
  uint32_t Reset() override;
  uint32_t ResetForSeek() override;
  uint32_t SetCurrentRecord(const TimingRecord* record) override;
  void EndOfData() override { ended_ = true; }

 private:
  uint32_t OnSequenceHeader(ParserInfoBlock& block);
  uint32_t OnSequenceExtension(ParserInfoBlock& block);
  uint32_t OnPictureCodingExtension(ParserInfoBlock& block);
  uint32_t OnGroupOfPictures(ParserInfoBlock& block);
  uint32_t OnPicture(ParserInfoBlock& block);
  void TimeFirstPicture(int64_t t, bool repeat);
  void NumberPicture(int64_t t, bool repeat);
  void StampPicture(int64_t t);
  void SetTicks();
  // Half frame periods from the group's first picture in display order to picture t:
  // a picture whose picture coding extension has not come yet (one still to be
  // decoded) counts as the one two places before it (3:2 pulldown alternates), else
  // as the stream's mean.
  double HalvesBefore(int64_t t) const;
  double HalfTicks() const { return ticksPerUnit_ / 2; }

  // The sequence header's rate, which every sequence extension scales afresh.
  double sequenceRate_ = 0;
  int64_t gopTime_ = -1;  // ms
  int64_t firstGopTime_ = -1;
  int64_t presentationBase_ = -1;  // presentation time of temporal_reference 0 of the group
  int64_t frameCounter_ = -1;      // pictures before the current group
  int64_t picturesInGroup_ = -1;
  int64_t decodingPosition_ = 0;  // of the current picture within its group
  int64_t lastTemporalReference_ = -1;
  // Elementary streams: the presentation time of temporal_reference 0 of the group,
  // and whether it was counted from the first group (or taken from a counted place)
  // rather than from the group's time code, which after a jump is all there is.
  double groupStart_ = -1;
  bool groupCounted_ = false;
  // The counted groups' places and starts: a jump to one of them times its pictures as
  // the pass from the first byte did (time codes may count other frames than shown).
  struct CountedGroup {
    int64_t position;
    double start;
  };
  std::vector<CountedGroup> groups_;
  void PlaceGroup(int64_t position);
  // Half frame periods each picture of the group lasts, by temporal_reference (0: not
  // known): two, three with repeat_first_field, in a progressive sequence four or six.
  std::array<uint8_t, 1024> halves_{};
  bool progressiveSequence_ = false;
  int64_t halvesSeen_ = 0;  // over the pictures whose extension came
  int64_t picturesMeasured_ = 0;
};

// A tracker that keeps one audio or video tracker per stream (by stream id or PID),
// made by the demultiplexer, and passes the timing operations on to them; it times
// no unit of its own.
class StreamTrackers : public PacketHeaderParser {
 public:
  // The tracker of a stream, made on first request; borrowed, null when memory runs out.
  PacketHeaderParser* TrackerFor(uint32_t key, bool audio);
  // The stream `key` is timed afresh by a new tracker from its next request.
  void Forget(uint32_t key) {
    if (key < streams_.size()) streams_[key].Clear();
  }
  void SetScrCorrection(bool on) override;
  void NoteClock(int64_t clock) override;
  uint32_t GetUnitRate(double* rate) const override;
  uint32_t GetTicksPerUnit(double* ticks) const override;
  uint32_t Reset() override;
  uint32_t ResetForSeek() override;

 protected:
  explicit StreamTrackers(uint32_t keyCount);
  ~StreamTrackers() override;

  std::vector<Ref<PacketHeaderParser>> streams_;
};

// The tracker of a system or program stream: one tracker per stream id; it is active
// once every announced stream is.
class MultiplexPacketHeaderParser final : public StreamTrackers {
 public:
  MultiplexPacketHeaderParser();
  void EndOfData() override;

 private:
  uint32_t OnPack(ParserInfoBlock& block);
  uint32_t OnSystemHeader(ParserInfoBlock& block);
  uint32_t OnPacket(ParserInfoBlock& block);
  // Counts the stream trackers; true when every one is active.
  bool AllStreamsActive(int32_t* count) const;

  int32_t expectedStreams_ = 0;
  int32_t streamsFound_ = 0;
  uint32_t audioBound_ = 0;
  uint32_t videoBound_ = 0;
};

}  // namespace kalem
