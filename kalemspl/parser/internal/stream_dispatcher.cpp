#include "kalemspl/parser/internal/stream_dispatcher.h"

#include <algorithm>
#include <cmath>

#include "kalemspl/parser/audio_frame_info.h"
#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/video_header_info.h"

namespace kalem {

namespace {

// The time between the first unit and the end pass's first against what the end pass's
// rate gives for the bytes between: outside these a join lies between (one file after
// another on the same clock gives half or less).
constexpr double kFewestTicksInGap = 0.6;
constexpr double kMostTicksInGap = 2.0;

}  // namespace

StreamDispatcher::StreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher* parent,
                                   int64_t bytesPerUnit, int64_t endJumpUnits)
    : tracker_(tracker), parent_(parent), endJumpUnits_(endJumpUnits), bytesPerUnit_(bytesPerUnit) {
  handlers_.Set(kPesHeaderId, &StreamDispatcher::OnPacketHeader);
  handlers_.Set(kPacketHeaderId, &StreamDispatcher::OnPacketHeader);
}

bool StreamDispatcher::IsReady() const { return parent_ ? parent_->IsReady() : ready_; }
bool StreamDispatcher::IsSearchDone() const {
  return parent_ ? parent_->IsSearchDone() : searchDone_;
}
bool StreamDispatcher::IsSeekComplete() const {
  return parent_ ? parent_->IsSeekComplete() : seekComplete_;
}

void StreamDispatcher::ResetSearch() {
  if (parent_) parent_->ResetSearch();
  else Reset();
}

uint32_t StreamDispatcher::TakePendingPosition(int64_t* position) {
  if (parent_) return parent_->TakePendingPosition(position);
  if (pendingPosition_ < 0) return kParseFailed;
  *position = std::exchange(pendingPosition_, -1);
  return kParseOk;
}

void StreamDispatcher::SetSnapToKeyPicture(bool on) {
  if (parent_) parent_->SetSnapToKeyPicture(on);
  snapToKeyPicture_ = on;
}

uint32_t StreamDispatcher::SeekToMs(int64_t ms) {
  return SeekToTime(HalfUp((ms - firstMs_) * 90.0 + firstTime_));
}

uint32_t StreamDispatcher::SeekToUnit(int64_t unit) {
  return SeekToTime(HalfUp(unit * TicksPerUnit() + firstTime_));
}

uint32_t StreamDispatcher::SeekToTime(int64_t time) {
  return parent_ ? parent_->SeekToTime(time) : Seek(time);
}

uint32_t StreamDispatcher::Measured(int64_t value, int64_t* out) const {
  if (!ready_) return kParseFailed;
  *out = value;
  return kParseOk;
}

uint32_t StreamDispatcher::GetFoundPosition(int64_t* out) const {
  if (foundHeaderPosition_ < 0) return kParseFailed;
  *out = foundHeaderPosition_;
  return kParseOk;
}

void StreamDispatcher::ResetTimes() {
  emptyPassAskRead_ = emptyPassAsk_ >= 0;
  currentInfoPosition_ = lastHeaderPosition_ = firstInfoPosition_ = -1;
  previousUnitTime_ = highestTime_ = -1;
  if (ready_) return;
  if (readThrough_ == ReadThrough::kAsked) readThrough_ = ReadThrough::kBegun;
  lastUnitIndex_ = lastMs_ = lastTime_ = passFirstPosition_ = passFirstTime_ = -1;
  parts_.Clear();
}

uint32_t StreamDispatcher::SetRange(int64_t start, int64_t end) {
  if (start < 0 || end < 0) return kParseFailed;
  rangeStart_ = start;
  rangeEnd_ = end;
  return kParseOk;
}

uint32_t StreamDispatcher::Dispatch(ParserInfoBlock* block, const TimingRecord* record) {
  if (block == nullptr || block->id >= kInfoBlockIdLimit) return kParseFailed;
  return handlers_.Call(*this, *block, record);
}

uint32_t StreamDispatcher::Place(ParserInfoBlock& block, const TimingRecord*) {
  NotePlace(block.position);
  return kParseOk;
}

void StreamDispatcher::NotePlace(int64_t position) {
  currentInfoPosition_ = position;
  if (firstInfoPosition_ < 0) firstInfoPosition_ = position;
}

uint32_t StreamDispatcher::OnPacketHeader(ParserInfoBlock& block, const TimingRecord*) {
  if (!tracker_) return kParseFailed;
  headerSeen_ = true;
  if (firstPacketPosition_ < 0) {
    firstPacketPosition_ = block.position;
  } else if (!manyPackets_ && block.position != firstPacketPosition_) {
    manyPackets_ = true;
    if (parent_) parent_->OnManyPackets();
  }
  if (!tracker_->IsActive()) return kParseOk;
  NotePlace(block.position);
  lastHeaderPosition_ = block.position;
  return kParseOk;
}

double StreamDispatcher::TicksPerUnit() const {
  double ticks = 0;
  return tracker_ && tracker_->GetTicksPerUnit(&ticks) == kParseOk ? ticks : 0;
}

int64_t StreamDispatcher::UnitIndex(const TimingRecord& record) {
  return record.unitNumber + static_cast<int32_t>(record.order & 0xFFFFFFFF);
}

int64_t StreamDispatcher::Clamped(int64_t position) const {
  return std::max(position, rangeStart_);
}

void StreamDispatcher::AskPosition(int64_t position) {
  lastAsk_ = position;
  if (parent_) parent_->SetPendingPosition(position);
  else pendingPosition_ = position;
}

bool StreamDispatcher::PositionPending() const {
  return pendingPosition_ >= 0 || (parent_ && parent_->PositionPending());
}

bool StreamDispatcher::EnterUnit(const ParserInfoBlock& block, const TimingRecord* record,
                                 uint32_t* result) {
  *result = kParseFailed;
  if (!tracker_) return false;
  *result = kParseOk;
  if (!tracker_->IsActive()) return false;  // the unit is not timed yet
  if (record == nullptr) {
    *result = kParseFailed;
    return false;
  }
  NotePlace(block.position);
  if (record->pts > 0)
    highestTime_ = std::max(highestTime_, record->pts + LineShift(block.position));
  return true;
}

template <class Search>
uint32_t StreamDispatcher::HandleUnit(const ParserInfoBlock& block, const TimingRecord& record,
                                      Search search) {
  if (!ready_) {
    Measure(record);
    return kParseOk;
  }
  if (seekTarget_ >= 0 && !searchDone_) {
    if (record.pts < 0) return kParseOk;  // untimed units leave the search as it is
    // The target lies on the input's time line: in joined files each part's stamps
    // are compared where that part lies on it.
    const TimingRecord line = OnLine(record);
    if (!search(line)) return kParseOk;
    if (searchDone_ && parent_) parent_->OnSearchState();
    previousUnitTime_ = line.pts;
    return kParseOk;
  }
  if (!seekComplete_ && searchDone_ && IsSearchDone() && !PositionPending())
    Complete(block, record);
  return kParseOk;
}

// The first unit fixes the start and sends the parse near the end; the units of the
// end pass bring the last unit up to date.
void StreamDispatcher::Measure(const TimingRecord& record) {
  if (firstUnitIndex_ < 0) {
    const TimingRecord* first = tracker_->GetFirstRecord();
    double rate = 0;
    tracker_->GetUnitRate(&rate);
    const int64_t w = static_cast<int32_t>(first->order & 0xFFFFFFFF);
    firstUnitIndex_ = 0;
    firstMs_ = rate > 0 ? HalfUp(first->ms - w * 1000.0 / rate) : first->ms;
    firstTime_ = HalfUp(first->pts - w * TicksPerUnit());
    firstUnitPosition_ = currentInfoPosition_;
    firstUnitAfterJump_ = parent_ && !parent_->IsReady() && parent_->PassAfterJump();
    // Units that cannot be numbered after a jump are counted to the end instead.
    endJumped_ = tracker_->CanNumberAfterJump();
    if (endJumped_) AskPosition(Clamped(rangeEnd_ - endJumpUnits_ * bytesPerUnit_));
    return;
  }
  if (PositionPending()) return;
  if (record.pts >= 0) {
    parts_.Add(record.pts, currentInfoPosition_, record.clockRun);
    if (passFirstTime_ < 0) {
      passFirstPosition_ = currentInfoPosition_;
      passFirstTime_ = record.pts;
    }
  }
  const int64_t index = UnitIndex(record);
  if (record.unitNumber < 0 || record.ms < 0 || record.pts < 0 || index < lastUnitIndex_) return;
  lastUnitIndex_ = index;
  lastMs_ = record.ms;
  lastTime_ = highestTime_ = record.pts;
}

uint32_t StreamDispatcher::Evaluate() {
  if (!tracker_) return kParseFailed;
  if (!tracker_->IsActive()) return kParseOk;
  if (ready_) return seekTarget_ >= 0 ? EvaluateSeek() : kParseOk;
  if (readThrough_ == ReadThrough::kAsked || meetsAgain_) return kParseOk;  // not begun yet
  // A stream first met after a jump (one a recorder switched to part-way) starts
  // somewhere before: it is met again from the first byte. A stream id met in one packet
  // only is a damaged code's.
  if (firstUnitAfterJump_ && manyPackets_) {
    meetsAgain_ = true;
    AskPosition(rangeStart_);
    return kParseOk;
  }
  // The end pass found that the units' places do not tell their numbers: count them.
  if (endJumped_ && readThrough_ == ReadThrough::kNo && !tracker_->CanNumberAfterJump()) {
    readThrough_ = ReadThrough::kAsked;
    AskPosition(rangeStart_);
    return kParseOk;
  }
  if (firstUnitIndex_ >= 0 && lastUnitIndex_ >= 0 && MissesParts()) {
    readThrough_ = ReadThrough::kAsked;
    AskPosition(rangeStart_);
  } else if (firstUnitIndex_ >= 0 && lastUnitIndex_ >= 0) {
    double rate = 0;
    tracker_->GetUnitRate(&rate);
    if (announcedUnits_ > 0) TakeAnnouncedEnd(rate);
    ready_ = true;
    unitCount_ = lastUnitIndex_ - firstUnitIndex_ + 1;
    durationTime_ = HalfUp(lastTime_ - firstTime_ + TicksPerUnit());
    if (parts_.Joined()) durationTime_ = parts_.Length(firstTime_, TicksPerUnit());
    LineUp();
    // From the 90 kHz times, as a multiplex's: group time codes may count other frames
    // than the pictures shown (mpeg2enc's under 3:2 pulldown).
    durationMs_ = HalfUp(durationTime_ / 90.0);
    bytesPerUnit_ = std::max<int64_t>(1, (rangeEnd_ - rangeStart_) / unitCount_);
  } else if (firstInfoPosition_ < 0) {
    const int64_t ask = AfterEmptyPass();
    if (ask >= 0) AskPosition(ask);
  } else {
    AskPosition(Clamped(firstInfoPosition_ - 10 * bytesPerUnit_));
  }
  return kParseOk;
}

bool StreamDispatcher::MissesParts() const {
  if (readThrough_ != ReadThrough::kNo || rangeStart_ < 0 ||
      passFirstPosition_ <= firstUnitPosition_)
    return false;
  if (parts_.Joined()) return true;  // more may lie before the pass
  const double passTicks = static_cast<double>(lastTime_ - passFirstTime_);
  const double passBytes = static_cast<double>(currentInfoPosition_ - passFirstPosition_);
  if (passTicks <= 0 || passBytes <= 0) return false;
  const double gap = static_cast<double>(passFirstTime_ - firstTime_);
  const double expected =
      static_cast<double>(passFirstPosition_ - firstUnitPosition_) * passTicks / passBytes;
  // A stream's rate varies: only times far from the bytes' tell of a join.
  return std::abs(gap - expected) > kTimeBaseJump &&
         (gap < expected * kFewestTicksInGap || gap > expected * kMostTicksInGap);
}

void StreamDispatcher::MeetAgain(PacketHeaderParser* tracker) {
  tracker_ = Ref<PacketHeaderParser>(tracker);
  meetsAgain_ = firstUnitAfterJump_ = endJumped_ = headerSeen_ = false;
  readThrough_ = ReadThrough::kNo;
  firstUnitIndex_ = firstPacketPosition_ = -1;
  announcedUnits_ = 0;
}

void StreamDispatcher::LineUp() {
  if (parts_.Joined() && passFirstPosition_ <= firstUnitPosition_) parts_.LineUp(TicksPerUnit());
  else parts_.Clear();
}

TimingRecord StreamDispatcher::OnLine(const TimingRecord& record) const {
  TimingRecord line = record;
  const int64_t shift = LineShift(currentInfoPosition_);
  if (line.pts >= 0) line.pts += shift;
  if (line.dts >= 0) line.dts += shift;
  return line;
}

void StreamDispatcher::TakeAnnouncedEnd(double rate) {
  const int64_t units = announcedUnits_ - 1;
  lastUnitIndex_ = firstUnitIndex_ + units;
  lastMs_ = rate > 0 ? HalfUp(firstMs_ + units * 1000.0 / rate) : lastMs_;
  lastTime_ = highestTime_ = HalfUp(firstTime_ + units * TicksPerUnit());
}

// The end of the data was reached while seeking: step back, or give up.
uint32_t StreamDispatcher::EvaluateSeek() {
  if (searchDone_) {
    if (seekComplete_ || PositionPending()) return kParseOk;
    ResetSearch();  // the landing unit never came back
    return kParseFailed;
  }
  if (firstInfoPosition_ == 0) {  // searched from the first byte in vain
    ResetSearch();
    return kParseFailed;
  }
  if (firstInfoPosition_ < 0) {
    // No unit from the place asked to the end (a tail never written): halfway back
    // towards the data's start, until a pass meets units or the start was read from.
    if (lastAsk_ <= rangeStart_) {
      ResetSearch();
      return kParseFailed;
    }
    AskPosition(rangeStart_ + (lastAsk_ - rangeStart_) / 2);
    return kParseOk;
  }
  if (highestTime_ >= 0 && seekTarget_ > highestTime_) seekTarget_ = highestTime_;
  AskPosition(Clamped(firstInfoPosition_ - 10 * bytesPerUnit_));
  return kParseOk;
}

int64_t StreamDispatcher::AfterEmptyPass() {
  // The end of the data told twice before the place asked was read asks it again.
  if (emptyPassAsk_ >= 0 && !emptyPassAskRead_) return emptyPassAsk_;
  int64_t ask = Clamped(rangeEnd_ - 20 * bytesPerUnit_);
  if (emptyPassAskRead_ && ask >= emptyPassAsk_) {
    if (emptyPassAsk_ <= rangeStart_) return -1;
    // Twice as far from the end: a long run of zeros costs a few passes, not one per
    // twenty units.
    ask = Clamped(rangeEnd_ - 2 * (rangeEnd_ - emptyPassAsk_));
  }
  emptyPassAsk_ = ask;
  emptyPassAskRead_ = false;
  return ask;
}

void StreamDispatcher::Reset() {
  emptyPassAsk_ = -1;
  emptyPassAskRead_ = false;
  prerollTime_ = prerollUnits_ = foundTime_ = foundUnitIndex_ = 0;
  searchDone_ = seekComplete_ = true;
  pendingPosition_ = -1;
  if (output_) {
    output_->SetWindowStart(-1);
    if (outputWasActive_) output_->SetActive(true);
  }
  foundHeaderPosition_ = foundHeaderDistance_ = -1;
  saved_ = TimingRecord{};
  savedShift_ = 0;
  seekTarget_ = -1;
}

uint32_t StreamDispatcher::Seek(int64_t time) {
  if (!ready_ || (searchDone_ && seekTarget_ >= 0)) return kParseFailed;
  if (!tracker_ || !tracker_->IsActive()) return kParseFailed;
  if (!output_) return kParseOk;
  Reset();
  outputWasActive_ = output_->IsActive();
  output_->SetActive(false);
  if (!outputWasActive_) return kParseOk;
  const int64_t last = LastLineTime();
  // A stream that ends before the target (one a recording switched away from) has
  // nothing to give: it stays off until the next seek turns it on again.
  if (parent_ && time >= EndAfter(last, TicksPerUnit())) return kParseOk;
  searchDone_ = seekComplete_ = false;
  seekTarget_ = std::clamp(time, firstTime_, std::max(firstTime_, last));
  int64_t counted = -1;
  if (tracker_->CountedPlace(seekTarget_, &counted)) {
    AskPosition(counted);
    return kParseOk;
  }
  // A first guess in proportion to the time over the bytes from the stream's first unit
  // (a stream may start part-way); a stream of one time gives its start.
  const int64_t start =
      std::clamp(firstUnitPosition_, rangeStart_, std::max(rangeStart_, rangeEnd_));
  const double span = static_cast<double>(last - firstTime_);
  const double guess =
      span > 0 ? ((seekTarget_ - firstTime_) - 10 * TicksPerUnit()) * (rangeEnd_ - start) / span
               : 0;
  AskPosition(std::min(start + static_cast<int64_t>(std::clamp(guess, 0.0, 9.0e18)),
                       std::max(start, rangeEnd_)));
  return kParseOk;
}

// A unit after the target while no earlier one was seen: jump back at least ten units.
// The step back is taken from the place asked when the pass met its first unit far after
// it (a stream absent from part of the input): from that unit it would land there again.
void StreamDispatcher::Overshoot(int64_t time) {
  const double ticks = TicksPerUnit();
  const int64_t units = ticks > 0 ? static_cast<int64_t>((time - seekTarget_) / ticks) : 0;
  const int64_t from = lastAsk_ >= 0 ? std::min(firstInfoPosition_, lastAsk_) : firstInfoPosition_;
  AskPosition(Clamped(from - std::max<int64_t>(10, units) * bytesPerUnit_));
}

void StreamDispatcher::NoteHeader() {
  if (headerSeen_ && lastHeaderPosition_ >= 0) {
    foundHeaderPosition_ = lastHeaderPosition_;
    foundHeaderDistance_ = currentInfoPosition_ - lastHeaderPosition_;
  } else if (!headerSeen_) {
    foundHeaderPosition_ = currentInfoPosition_;
    foundHeaderDistance_ = 0;
  }
}

// Reading resumes where the found header starts; the position stays with this dispatcher.
void StreamDispatcher::Land(const TimingRecord& line, int64_t index) {
  searchDone_ = true;
  pendingPosition_ = foundHeaderPosition_;
  foundTime_ = line.pts;
  foundUnitIndex_ = index;
}

// The parse after the jump has come back to the unit reading resumes at: the output
// starts there, and the tracker gets that unit's timing back if it has none.
void StreamDispatcher::Complete(const ParserInfoBlock& block, const TimingRecord& record) {
  if (currentInfoPosition_ != foundHeaderPosition_ + foundHeaderDistance_) return;
  if (output_ && outputWasActive_) {
    output_->SetActive(true);
    output_->SetWindowStart(block.position);
    if (record.pts < 0) tracker_->SetCurrentRecord(&saved_);
    if (forgetsOutputState_) outputWasActive_ = false;
  }
  foundHeaderPosition_ = foundHeaderDistance_ = -1;
  saved_ = TimingRecord{};
  savedShift_ = 0;
  seekTarget_ = -1;
  seekComplete_ = true;
  if (parent_) parent_->OnSearchState();
}

AudioStreamDispatcher::AudioStreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher* parent)
    : StreamDispatcher(tracker, parent, 50000, 2) {
  for (uint32_t id : {kAc3FrameId, kMpegAudioFrameId, kLpcmAudioId})
    handlers_.Set(id, &AudioStreamDispatcher::OnFrame);
}

uint32_t AudioStreamDispatcher::OnFrame(ParserInfoBlock& block, const TimingRecord* record) {
  uint32_t result = kParseOk;
  if (!EnterUnit(block, record, &result)) return result;
  if (block.id == kMpegAudioFrameId) announcedUnits_ = block.As<MpegAudioFrameInfo>().stream_frames;
  return HandleUnit(block, *record, [&](const TimingRecord& line) {
    Search(*record, line);
    return true;
  });
}

void AudioStreamDispatcher::Search(const TimingRecord& record, const TimingRecord& line) {
  const int64_t target = seekTarget_, t = line.pts, p = previousUnitTime_;
  const bool earlierSeen = p >= 0 && p <= target;
  if (!earlierSeen && t > target) {
    Overshoot(t);
    return;
  }
  NoteHeader();
  const bool covers = t <= target && target < static_cast<int64_t>(t + TicksPerUnit());
  if (!covers && !(earlierSeen && target <= t)) return;
  saved_ = record;
  Land(line, record.unitNumber);
}

VideoStreamDispatcher::VideoStreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher* parent)
    : StreamDispatcher(tracker, parent, 500000, 20) {
  forgetsOutputState_ = true;
  handlers_.Set(kPictureHeaderId, &VideoStreamDispatcher::OnPicture);
}

uint32_t VideoStreamDispatcher::OnPicture(ParserInfoBlock& block, const TimingRecord* record) {
  uint32_t result = kParseOk;
  if (!EnterUnit(block, record, &result)) return result;
  return HandleUnit(block, *record,
                    [&](const TimingRecord& line) { return Search(block, *record, line); });
}

bool VideoStreamDispatcher::Search(const ParserInfoBlock& block, const TimingRecord& record,
                                   const TimingRecord& line) {
  const int64_t target = seekTarget_, t = line.pts, p = previousUnitTime_;
  const TimingRecord* first = tracker_->GetFirstRecord();
  const bool intra = block.As<PictureHeaderInfo>().picture_coding_type == 1;
  if (intra && (t <= target || (first != nullptr && first->pts >= target))) {
    NoteHeader();
    saved_ = record;
    savedShift_ = line.pts - record.pts;
  }
  if (foundHeaderPosition_ < 0) {
    if (line.dts > target) Overshoot(t);
    return true;
  }
  const bool covers = t <= target && target < static_cast<int64_t>(t + TicksPerUnit());
  if (!covers && !(p >= 0 && p <= target && target <= t)) return true;
  Land(line, UnitIndex(record));
  prerollUnits_ = UnitIndex(record) - UnitIndex(saved_);
  prerollTime_ = (covers ? t : target) - (saved_.dts + savedShift_);
  const int64_t keyTime = saved_.pts + savedShift_;
  if (!snapToKeyPicture_ || target == keyTime) return true;
  ResetSearch();
  SeekToTime(keyTime);
  return false;
}

}  // namespace kalem
