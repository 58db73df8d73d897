// The timing and seek engine of a parser chain. From the headers that start units it
// learns the first and (from a pass near the end of the input) the last unit's time,
// hence the duration; during a seek it finds where the unit at a target time lies by
// asking for input positions and stepping back until the target is bracketed. It never
// reads: it sets a pending position that the caller takes and reads from next.
#pragma once

#include <array>
#include <cstdint>

#include "kalemspl/parser/info_block.h"
#include "kalemspl/parser/internal/packet_header_parser.h"
#include "kalemspl/parser/internal/ref_counted.h"
#include "kalemspl/parser/internal/stream_output.h"
#include "kalemspl/parser/internal/time_parts.h"
#include "kalemspl/parser/internal/timing_record.h"

namespace kalem {

class StreamDispatcher : public RefCounted {
 public:
  // Queries of the whole input go to the parent when there is one.
  bool IsReady() const;
  bool IsSearchDone() const;
  bool IsSeekComplete() const;
  int64_t GetPrerollUnits() const { return prerollUnits_; }
  virtual int64_t GetFoundTime() const { return foundTime_; }
  virtual void ResetSearch();
  // 1 when no position is pending; otherwise hands it out and clears it.
  virtual uint32_t TakePendingPosition(int64_t* position);
  virtual void SetSnapToKeyPicture(bool on);
  // This dispatcher's own flag, whatever its parent holds.
  void StoreSnapFlag(bool on) { snapToKeyPicture_ = on; }
  virtual uint32_t SeekToMs(int64_t ms);
  uint32_t SeekToUnit(int64_t unit);
  virtual uint32_t SeekToTime(int64_t time);

  // 1 while the stream is not measured.
  uint32_t GetFirstTime(int64_t* out) const { return Measured(firstTime_, out); }
  uint32_t GetFirstMs(int64_t* out) const { return Measured(firstMs_, out); }
  // On the input's own time line: joined files' parts go on one after another.
  uint32_t GetLastTime(int64_t* out) const { return Measured(LastLineTime(), out); }
  uint32_t GetUnitCount(int64_t* out) const { return Measured(unitCount_, out); }
  uint32_t GetDurationTime(int64_t* out) const { return Measured(durationTime_, out); }
  uint32_t GetDurationMs(int64_t* out) const { return Measured(durationMs_, out); }
  // Where reading resumes for the unit found; 1 when not set.
  uint32_t GetFoundPosition(int64_t* out) const;

  double TicksPerUnit() const;
  // The parts of a joined stream, read from its first unit, on the input's time line
  // (empty when its stamps never jump), and what a unit's time at `position` gains on it.
  const TimeParts& Line() const { return parts_; }
  int64_t LineShift(int64_t position) const { return parts_.ShiftAt(position); }
  // Part `index` takes the join's shift that another stream met first.
  void ShiftPart(size_t index, int64_t shift) { parts_.SetShift(index, shift, TicksPerUnit()); }

  // This dispatcher's own state, not its parent's: measured, search done, seek complete.
  bool IsMeasured() const { return ready_; }
  // The input ended before the stream had a timed unit: there is nothing to measure.
  bool EndedUntimed() const { return tracker_ && tracker_->IsEnded() && !tracker_->IsActive(); }
  bool SearchDoneHere() const { return searchDone_; }
  // Every packet header of the stream so far was the same one: a stream id that a
  // damaged code made up is seen once.
  bool InOnePacket() const { return !manyPackets_; }
  // Whether `stream`, a stream of this input, counts in its times and seeks and has a
  // pin: a stream measured, and not seen once beside streams of many packets.
  virtual bool TakesPart(const StreamDispatcher& stream) const { return stream.IsMeasured(); }
  bool SeekCompleteHere() const { return seekComplete_; }

  // A new pass over the input begins (the parser's resets call it).
  virtual void ResetTimes();
  // At the end of the data and at a sequence end: measures the stream, or asks for
  // another pass; during a seek, steps back or gives the search up.
  virtual uint32_t Evaluate();
  void Reset();
  uint32_t Seek(int64_t time);
  virtual void OnSearchState() {}
  // A stream of the input has met its second packet.
  virtual void OnManyPackets() {}
  // The pass under way began where a jump landed, past the input's first byte.
  virtual bool PassAfterJump() const { return false; }
  // The stream was first met in a pass after a jump, so more of it may lie before:
  // its demultiplexer meets it again from the first byte with a new tracker.
  bool MeetsAgain() const { return meetsAgain_; }
  // Measures afresh with the new stream's tracker from its first unit.
  void MeetAgain(PacketHeaderParser* tracker);
  virtual void SetPendingPosition(int64_t position) { pendingPosition_ = position; }

  // The input's first and last byte; both must be 0 or more.
  uint32_t SetRange(int64_t start, int64_t end);
  uint32_t Dispatch(ParserInfoBlock* block, const TimingRecord* record);
  void AttachStreamOutput(StreamOutput* output) { output_ = Ref<StreamOutput>(output); }

 protected:
  // endJumpUnits: how many units before the end the first jump lands.
  StreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher* parent, int64_t bytesPerUnit,
                   int64_t endJumpUnits);

  void NotePlace(int64_t position);
  // The head of the unit handlers: false when the unit is not looked at (`result` then).
  bool EnterUnit(const ParserInfoBlock& block, const TimingRecord* record, uint32_t* result);
  // Measuring, seeking and landing for one unit header; `search` runs the variant's
  // seek search on it.
  template <class Search>
  uint32_t HandleUnit(const ParserInfoBlock& block, const TimingRecord& record, Search search);
  void Overshoot(int64_t time);
  void NoteHeader();
  // `line`: the unit's record with its times on the input's time line.
  void Land(const TimingRecord& line, int64_t index);
  void AskPosition(int64_t position);
  int64_t Clamped(int64_t position) const;
  bool PositionPending() const;
  int64_t LastLineTime() const {
    return lastTime_ < 0 ? lastTime_ : lastTime_ + parts_.ShiftAt(INT64_MAX);
  }
  static int64_t UnitIndex(const TimingRecord& record);

  Ref<PacketHeaderParser> tracker_;
  Ref<StreamOutput> output_;
  StreamDispatcher* parent_;  // borrowed: a parent owns its children
  bool snapToKeyPicture_ = false;
  bool outputWasActive_ = false;
  int64_t prerollTime_ = 0;
  int64_t prerollUnits_ = 0;
  int64_t highestTime_ = -1;
  int64_t previousUnitTime_ = -1;
  int64_t seekTarget_ = -1;
  int64_t foundHeaderPosition_ = -1;
  int64_t foundHeaderDistance_ = -1;
  TimingRecord saved_;
  int64_t savedShift_ = 0;  // the saved unit's gain on the time line
  bool searchDone_ = true;
  bool forgetsOutputState_ = false;
  BlockHandlers<StreamDispatcher, const TimingRecord*> handlers_{
      &StreamDispatcher::Place};  // a landing clears what the output was before the seek

  uint32_t Place(ParserInfoBlock& block, const TimingRecord* record);

 private:
  uint32_t Measured(int64_t value, int64_t* out) const;
  uint32_t OnPacketHeader(ParserInfoBlock& block, const TimingRecord* record);
  void Measure(const TimingRecord& record);
  void Complete(const ParserInfoBlock& block, const TimingRecord& record);
  // The last unit from the announced count: the end pass numbers the units of a
  // stream whose frames vary in length only by estimate.
  void TakeAnnouncedEnd(double rate);
  uint32_t EvaluateSeek();
  // The end pass began after the first unit and the times do not fit the bytes between
  // (or it met joins): a join may lie unread, so the stream is read through once.
  bool MissesParts() const;
  // The parts read from the first unit make the time line; a pass from later keeps none.
  void LineUp();
  TimingRecord OnLine(const TimingRecord& record) const;
  // Where to read after a measuring pass that met none of this stream's headers: twenty
  // units before the end; once a pass from there met none either, twice as far from the
  // end each time, and -1 (give up) once the range start was read from.
  int64_t AfterEmptyPass();

  const int64_t endJumpUnits_;
  bool headerSeen_ = false;
  int64_t firstPacketPosition_ = -1;
  bool manyPackets_ = false;
  // The place asked for after a pass without headers, and whether a pass from it
  // (or from earlier) has begun since.
  int64_t emptyPassAsk_ = -1;
  bool emptyPassAskRead_ = false;
  // The last place this dispatcher asked to read from.
  int64_t lastAsk_ = -1;
  // The time bases the end pass meets, where it met its first timed unit, and where the
  // stream's first unit lies.
  TimeParts parts_;
  int64_t passFirstPosition_ = -1;
  int64_t passFirstTime_ = -1;
  int64_t firstUnitPosition_ = -1;
  enum class ReadThrough { kNo, kAsked, kBegun } readThrough_ = ReadThrough::kNo;
  bool endJumped_ = false;  // the measuring jumped from the first unit to the end
  bool firstUnitAfterJump_ = false;
  bool meetsAgain_ = false;

 protected:
  int64_t rangeStart_ = -1;
  int64_t rangeEnd_ = -1;
  int64_t currentInfoPosition_ = -1;
  int64_t lastHeaderPosition_ = -1;
  int64_t firstInfoPosition_ = -1;
  int64_t pendingPosition_ = -1;
  int64_t firstUnitIndex_ = -1;
  int64_t firstMs_ = -1;
  int64_t firstTime_ = -1;
  int64_t lastUnitIndex_ = -1;
  int64_t lastMs_ = -1;
  int64_t lastTime_ = -1;
  int64_t unitCount_ = -1;
  int64_t durationMs_ = -1;
  int64_t durationTime_ = -1;
  int64_t foundTime_ = 0;
  int64_t foundUnitIndex_ = 0;
  int64_t bytesPerUnit_;
  // Units the stream announces for itself (an MPEG audio stream's Xing/Info or VBRI
  // frame); 0 when it does not: the end pass then tells the last unit.
  int64_t announcedUnits_ = 0;
  bool ready_ = false;
  bool seekComplete_ = true;
};

// Audio frames: the first jump lands two estimated frames before the end.
class AudioStreamDispatcher final : public StreamDispatcher {
 public:
  AudioStreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher* parent);

 private:
  uint32_t OnFrame(ParserInfoBlock& block, const TimingRecord* record);
  void Search(const TimingRecord& record, const TimingRecord& line);
};

// Pictures: a seek resumes at the last intra-coded picture at or before the target.
class VideoStreamDispatcher final : public StreamDispatcher {
 public:
  VideoStreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher* parent);

 private:
  uint32_t OnPicture(ParserInfoBlock& block, const TimingRecord* record);
  // False when the search starts over at the key picture's own time.
  bool Search(const ParserInfoBlock& block, const TimingRecord& record, const TimingRecord& line);
};

}  // namespace kalem
