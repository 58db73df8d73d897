/*
 * Measures a multiplexed input and seeks in it through one child dispatcher per stream. While
 * measuring, the handlers check whether the needed streams are measured, and Aggregate turns the
 * children's times into the input's. A seek needs a measured input with no other seek under way:
 * SeekToTime passes it to the selected children, and OnSearchState waits for their searches, asks
 * for the earliest landing and waits again until they have landed. Reading is steered through the
 * single pendingPosition_, which the caller collects with TakePendingPosition. Evaluate settles
 * what is still open when the data ends.
 */
#include "kalemspl/parser/internal/multiplex_dispatcher.h"

#include <algorithm>
#include <cstdlib>

#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/multiplex_info.h"

namespace kalem {

MultiplexDispatcher::MultiplexDispatcher(PacketHeaderParser* tracker, uint32_t keyCount)
    : StreamDispatcher(tracker, nullptr, 1, 0), children_(keyCount) {}

// An existing child ignores `audio`, and takes the new tracker only if it asks to be met again. A
// key past the table gives null.
StreamDispatcher* MultiplexDispatcher::ChildFor(uint32_t key, bool audio,
                                                PacketHeaderParser* tracker) {
  if (key >= children_.size()) return nullptr;
  Ref<StreamDispatcher>& slot = children_[key];
  if (!slot) {
    if (audio) slot = MakeRef<AudioStreamDispatcher>(tracker, this);
    else slot = MakeRef<VideoStreamDispatcher>(tracker, this);
    if (slot) slot->SetRange(rangeStart_, rangeEnd_);
  } else if (slot->MeetsAgain()) {
    slot->MeetAgain(tracker);
  }
  return slot.get();
}

// A callback's non-zero answer ends the walk, so callbacks that must see all the children return
// kParseOk throughout.
uint32_t MultiplexDispatcher::ForEachChild(bool selectedOnly, const ChildCall& call) const {
  for (uint32_t key = 0; key < children_.size(); ++key) {
    // A stream id that a damaged unit made up takes no part in the input's times and
    // seeks.
    if (!children_[key] || (selectedOnly && (!IsSelected(key) || !TakesPart(*children_[key]))))
      continue;
    const uint32_t result = call(*children_[key]);
    if (result != kParseOk) return result;
  }
  return kParseOk;
}

int64_t MultiplexDispatcher::GetFoundTime() const {
  int64_t smallest = -1;
  ForEachChild(true, [&](StreamDispatcher& child) {
    const int64_t t = child.GetFoundTime();
    if (smallest < 0 || t < smallest) smallest = t;
    return kParseOk;
  });
  // With no selected child the smallest is still -1, and the answer becomes 0.
  return std::max<int64_t>(smallest, 0);
}

void MultiplexDispatcher::ResetSearch() {
  ForEachChild(false, [](StreamDispatcher& child) {
    child.Reset();
    return kParseOk;
  });
  StreamDispatcher::ResetSearch();
}

uint32_t MultiplexDispatcher::TakePendingPosition(int64_t* position) {
  if (pendingPosition_ < 0) return kParseFailed;
  *position = std::exchange(pendingPosition_, -1);
  // A pass that starts at the range's first byte is not one after a jump.
  passAfterJump_ = *position > rangeStart_;
  if (probeAt_ >= 0 && *position == probeAt_ && !probeLanded_) {
    probeLanded_ = true;
    // ProbesDone measures its progress from here, so the count of bytes read must start at the
    // probed place and not where the last pass stopped.
    currentInfoPosition_ = probeAt_;
  }
  // The children's own requests are dropped with the one just taken, so that none of them outlives
  // the jump.
  ForEachChild(false, [](StreamDispatcher& child) {
    child.SetPendingPosition(-1);
    return kParseOk;
  });
  return kParseOk;
}

void MultiplexDispatcher::SetSnapToKeyPicture(bool on) {
  snapToKeyPicture_ = on;
  ForEachChild(false, [on](StreamDispatcher& child) {
    child.StoreSnapFlag(on);
    return kParseOk;
  });
}

// 90 ticks make a millisecond: 1000 ms becomes time 90000.
uint32_t MultiplexDispatcher::SeekToMs(int64_t ms) { return SeekToTime(HalfUp(ms * 90.0)); }

uint32_t MultiplexDispatcher::SeekToTime(int64_t time) {
  if (!ready_ || !seekComplete_ || !tracker_) return kParseFailed;
  // An inactive tracker makes the seek a successful no-op; no search state is touched.
  if (!tracker_->IsActive()) return kParseOk;
  ResetSearch();
  seekTarget_ = time;
  searchDone_ = seekComplete_ = false;
  outputWasActive_ = output_ && output_->IsActive();
  if (output_) output_->SetActive(false);
  const uint32_t result =
      ForEachChild(true, [time](StreamDispatcher& child) { return child.Seek(time); });
  // One refusing child cancels the seek for all of them, so no part of the streams goes on
  // searching alone.
  if (result != kParseOk) ResetSearch();
  return result;
}

void MultiplexDispatcher::ResetTimes() {
  ForEachChild(false, [](StreamDispatcher& child) {
    child.ResetTimes();
    return kParseOk;
  });
  StreamDispatcher::ResetTimes();
}

void MultiplexDispatcher::SetPendingPosition(int64_t position) {
  // A negative position clears the request. Otherwise the earlier one wins: with 5000 pending,
  // 8000 is ignored and 3000 replaces it.
  if (position < 0 || pendingPosition_ < 0 || position < pendingPosition_)
    pendingPosition_ = position;
}

namespace {
// The places read between the passes, spread evenly over the input, and the bytes read
// at each: enough for several packets of a stream that takes a few percent of the rate.
constexpr int kProbes = 15;
constexpr int64_t kProbeBytes = 512 * 1024;
}  // namespace

// A stream met at one of these places is met again from the first byte (its dispatcher
// asks so), and the probing goes on once it is measured.
bool MultiplexDispatcher::ProbesDone(bool dataEnded) {
  // Inputs under 2 MiB, four times the bytes of one probe, are not probed.
  if (!ProbesForStreams() || rangeEnd_ - rangeStart_ < 4 * kProbeBytes) return true;
  // A place has been asked for but TakePendingPosition has not handed it out yet.
  if (probeAt_ >= 0 && !probeLanded_) {
    if (pendingPosition_ < 0) SetPendingPosition(probeAt_);  // another jump came first
    return false;
  }
  // The reading has landed but has not yet gone through the place's 512 KiB; only the end of the
  // data cuts this short.
  if (probeAt_ >= 0 && currentInfoPosition_ < probeAt_ + kProbeBytes) {
    if (!dataEnded) return false;
    // No packet from the place to the end (a tail never written): nor at the later ones.
    if (currentInfoPosition_ <= probeAt_) probesAsked_ = kProbes;
  }
  if (probesAsked_ == kProbes) return true;
  // For a range from 0 to 16.5 MiB the step is (16.5 - 0.5) / 16 = 1 MiB: the places lie at 1, 2
  // and so on to 15 MiB, and the last one is read up to 15.5 MiB.
  ++probesAsked_;
  // Every place's bytes lie inside the input, the last ones well before its end.
  probeAt_ = rangeStart_ + (rangeEnd_ - rangeStart_ - kProbeBytes) / (kProbes + 1) * probesAsked_;
  probeLanded_ = false;
  SetPendingPosition(probeAt_);
  return false;
}

// Without any counted child this returns true and a count of 0, so callers must check the count as
// well.
bool MultiplexDispatcher::AllChildrenMeasured(int32_t* count) const {
  *count = 0;
  bool all = true;
  ForEachChild(false, [&](StreamDispatcher& child) {
    // A stream that never started (its first header lost, say) holds up no other.
    if (child.EndedUntimed()) return kParseOk;
    ++*count;
    all = all && child.IsMeasured();
    return kParseOk;
  });
  return all;
}

// first time: the earliest; last time and duration: the latest and the longest.
void MultiplexDispatcher::ShareJoins() {
  // Part 0 lies before the first join, so join 1 starts part 1. Joins are taken in rising order
  // because each end below includes the shift that the round before gave to the preceding part.
  // The loop stops when no stream has a part of this number.
  for (size_t join = 1;; ++join) {
    int64_t low = -1;
    ForEachChild(true, [&](StreamDispatcher& child) {
      const auto& parts = child.Line().Parts();
      if (parts.size() > join && (low < 0 || parts[join].low < low)) low = parts[join].low;
      return kParseOk;
    });
    if (low < 0) return;
    // A stream shares the join only if its part starts within kSameJoin of the earliest one.
    const auto shares = [&](const StreamDispatcher& child) {
      const auto& parts = child.Line().Parts();
      return parts.size() > join && std::llabs(parts[join].low - low) <= kSameJoin;
    };
    // The new part starts where the latest of the streams before the join ends.
    int64_t end = -1;
    ForEachChild(true, [&](StreamDispatcher& child) {
      if (!shares(child)) return kParseOk;
      const TimeParts::Part& before = child.Line().Parts()[join - 1];
      end = std::max(end, EndAfter(before.high + before.shift, child.TicksPerUnit()));
      return kParseOk;
    });
    // All sharing streams get the same shift. If their parts before the join end at 900000 and
    // 903000 and the new ones start at 5000 and 6000, near enough to share, both get 903000 - 5000
    // = 898000. They go on at 903000 and 904000, still 1000 apart.
    ForEachChild(true, [&](StreamDispatcher& child) {
      if (shares(child)) child.ShiftPart(join, end - low);
      return kParseOk;
    });
  }
}

void MultiplexDispatcher::Aggregate() {
  // The joins come first, so that the shifts are in place when the children's times are read.
  ShareJoins();
  int64_t first = -1, last = -1, duration = -1;
  ForEachChild(true, [&](StreamDispatcher& child) {
    int64_t value = -1;
    if (child.GetFirstTime(&value) == kParseOk && value >= 0 && (first < 0 || value < first))
      first = value;
    if (child.GetLastTime(&value) == kParseOk) last = std::max(last, value);
    if (child.GetDurationTime(&value) == kParseOk) duration = std::max(duration, value);
    return kParseOk;
  });
  firstTime_ = first;
  lastTime_ = highestTime_ = last;
  durationTime_ = duration;
  firstMs_ = 0;
  // Milliseconds count from the first time: first 90000 and last 990000 give firstMs_ 0 and
  // lastMs_ 10000. The tick values keep the streams' own clock.
  lastMs_ = HalfUp((last - first) / 90.0);
  durationMs_ = HalfUp(duration / 90.0);
}

uint32_t MultiplexDispatcher::Evaluate() {
  int32_t count = 0;
  const uint32_t result = ForEachChild(false, [&](StreamDispatcher& child) {
    ++count;
    return child.Evaluate();
  });
  if (result != kParseOk) return result;
  if (!ready_) {
    // The expected number of streams is not asked for here: at the end of the data, an announced
    // stream that was never met holds nothing up. The count must be above zero because an empty
    // set also passes as measured.
    if (AllChildrenMeasured(&count) && count > 0 && ProbesDone(true)) {
      ready_ = true;
      OnMeasured();
    }
    return kParseOk;
  }
  if (seekTarget_ < 0) return kParseOk;
  if (!searchDone_) {
    // The children's Evaluate calls above may have finished their searches, so the state is looked
    // at again before the seek is given up.
    OnSearchState();
    if (!searchDone_ && firstInfoPosition_ == 0) {  // searched from the first byte in vain
      ResetSearch();
      return kParseFailed;
    }
    return kParseOk;
  }
  if (!seekComplete_) {
    OnSearchState();
    if (!seekComplete_ && pendingPosition_ < 0) {  // the landing never came back
      ResetSearch();
      return kParseFailed;
    }
  }
  return kParseOk;
}

// Moves a seek through its two stages, the search and then the landing, at most one stage per
// call. It does nothing while no seek is under way, so it can be called after any packet.
void MultiplexDispatcher::OnSearchState() {
  if (seekTarget_ < 0) return;
  if (!searchDone_) {
    bool all = true;
    ForEachChild(true, [&](StreamDispatcher& child) {
      all = all && child.SearchDoneHere();
      return kParseOk;
    });
    if (!all) return;
    searchDone_ = true;
    // Every stream's landing header must be read again: the earliest of them.
    int64_t earliest = -1;
    ForEachChild(true, [&](StreamDispatcher& child) {
      int64_t position = -1;
      if (child.GetFoundPosition(&position) == kParseOk && (earliest < 0 || position < earliest))
        earliest = position;
      return kParseOk;
    });
    // SetPendingPosition keeps the earlier request, so a leftover from the search would win over
    // the landing if it were not cleared first.
    pendingPosition_ = -1;
    SetPendingPosition(earliest);  // a transport stream reads the header's packet whole
    return;
  }
  if (seekComplete_) return;
  bool all = true;
  ForEachChild(true, [&](StreamDispatcher& child) {
    all = all && child.SeekCompleteHere();
    return kParseOk;
  });
  if (!all) return;
  seekComplete_ = true;
  foundHeaderPosition_ = foundHeaderDistance_ = -1;
  saved_ = TimingRecord{};
  // Ends the seek: from here on OnSearchState and Evaluate return early until the next SeekToTime.
  seekTarget_ = -1;
}

uint32_t MultiplexDispatcher::AfterPacket() {
  OnSearchState();
  return kParseOk;
}

PackStreamDispatcher::PackStreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher*)
    : MultiplexDispatcher(tracker, 256) {
  handlers_.Set(kPesHeaderId, &PackStreamDispatcher::OnPacket);
  handlers_.Set(kPacketHeaderId, &PackStreamDispatcher::OnPacket);
  handlers_.Set(kSystemHeaderId, &PackStreamDispatcher::OnSystemHeader);
}

// Hands the packet to its stream's child and then looks at the whole input. A packet whose stream
// has no child is passed over without an error.
uint32_t PackStreamDispatcher::OnPacket(ParserInfoBlock& block, const TimingRecord* record) {
  if (!tracker_) return kParseFailed;
  Place(block, record);
  StreamDispatcher* child = Child(FactsOf(block).stream_id & 0xFF);
  if (child == nullptr) return kParseOk;
  const bool wasReady = ready_;
  const uint32_t result = child->Dispatch(&block, record);
  if (result != kParseOk) return result;
  // Once the input is measured, packets only move a seek forward.
  if (wasReady) return AfterPacket();
  // ProbesDone must stay last: it can ask for a jump, which may happen only when the announced
  // streams met so far are measured. Without a system header expectedStreams_ stays 0, and only
  // Evaluate can finish the measuring.
  if (expectedStreams_ > 0 && AllChildrenMeasured(&countedChildren_) &&
      countedChildren_ >= expectedStreams_ && ProbesDone(false)) {
    ready_ = true;
    Aggregate();
  }
  return kParseOk;
}

uint32_t PackStreamDispatcher::OnSystemHeader(ParserInfoBlock& block, const TimingRecord* record) {
  if (!tracker_) return kParseFailed;
  Place(block, record);
  const auto& header = block.As<SystemHeaderInfo>();
  // The count depends on the bounds of the header before, so they are overwritten only after this
  // call.
  expectedStreams_ = CountStreams(expectedStreams_, audioBound_, videoBound_, header).expected;
  audioBound_ = header.audio_bound;
  videoBound_ = header.video_bound;
  return kParseOk;
}

TransportStreamDispatcher::TransportStreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher*)
    : MultiplexDispatcher(tracker, kPidCount) {
  handlers_.Set(kTsPacketHeaderId, &TransportStreamDispatcher::OnPacketHeader);
  handlers_.Set(kAssociationSectionId, &TransportStreamDispatcher::OnAssociation);
  handlers_.Set(kAccessSectionId, &TransportStreamDispatcher::Ignore);
  handlers_.Set(kMapSectionId, &TransportStreamDispatcher::OnMap);
  handlers_.Set(kPrivateSectionId, &TransportStreamDispatcher::OnPrivate);
}

// Reading resumes two packets before where a stream asked, so that the packet
// holding the header is read from its start.
void TransportStreamDispatcher::SetPendingPosition(int64_t position) {
  // Two packets of 188 bytes are 376: position 1000 becomes 624, and 200 becomes 0. A negative
  // position passes unchanged, since it clears the request.
  MultiplexDispatcher::SetPendingPosition(position < 0 ? position
                                                       : std::max<int64_t>(position - 376, 0));
}

bool TransportStreamDispatcher::IsSelected(uint32_t pid) const {
  return pid < kPidCount && selectedPids_[pid];
}

uint32_t TransportStreamDispatcher::SeekToTime(int64_t time) {
  // Without a selected program no child would take the seek, so it fails here. An unmeasured input
  // is refused by the base class.
  if (ready_ && seekComplete_ && selected_ == nullptr) {
    ResetSearch();
    return kParseFailed;
  }
  return MultiplexDispatcher::SeekToTime(time);
}

uint32_t TransportStreamDispatcher::Evaluate() {
  if (maps_.ProgramCount() <= 0) return kParseFailed;
  // The count is taken before the children are evaluated and stored after, even if their
  // evaluation fails.
  const int32_t accounted = maps_.CountPrograms(false);
  const uint32_t result = MultiplexDispatcher::Evaluate();
  maps_.SetProgramCount(accounted);
  return result;
}

// Picks the measured streams of timed types from the program's map and makes their times the
// input's. It works only on a measured input and can be called again for another program.
uint32_t TransportStreamDispatcher::SelectProgram(uint32_t mapPid) {
  const ProgramStreams* map = maps_.MapOf(mapPid);
  if (!ready_ || map == nullptr) return kParseFailed;
  selected_ = map;
  selectedPids_.fill(false);
  for (int32_t i = 0; i < map->stream_count; ++i) {
    const auto index = static_cast<size_t>(i);
    // Only measured streams take part in the program's times and seeks.
    const StreamDispatcher* child = Child(map->elementary_pid[index]);
    if (IsTimedStreamType(map->stream_type[index]) && child != nullptr && child->IsMeasured())
      selectedPids_[map->elementary_pid[index]] = true;
  }
  StreamDispatcher::Reset();
  outputWasActive_ = false;
  // Must follow the loop above: Aggregate walks the selected children, which IsSelected reads from
  // selectedPids_.
  Aggregate();
  return kParseOk;
}

uint32_t TransportStreamDispatcher::OnAssociation(ParserInfoBlock& block, const TimingRecord*) {
  maps_.OnAssociation(block.As<PatSectionInfo>());
  return kParseOk;
}

uint32_t TransportStreamDispatcher::OnMap(ParserInfoBlock& block, const TimingRecord*) {
  // Maps are ignored once the input is measured, so the streams a program is selected from stay
  // those that were judged.
  if (!ready_) maps_.OnMap(block.As<PmtSectionInfo>());
  return kParseOk;
}

uint32_t TransportStreamDispatcher::OnPrivate(ParserInfoBlock& block, const TimingRecord*) {
  if (!ready_) maps_.MarkPrivate(block.As<PrivateSectionInfo>().pid);
  return kParseOk;
}

uint32_t TransportStreamDispatcher::OnPacketHeader(ParserInfoBlock&, const TimingRecord*) {
  if (ready_) return AfterPacket();
  // Judge learns from the callback whether a PID has no dispatcher, an unmeasured one or a
  // measured one.
  const ProgramMaps::Judgement j = maps_.Judge([this](uint32_t pid) {
    const StreamDispatcher* child = Child(pid);
    if (child == nullptr) return ProgramMaps::ChildState::kNone;
    return child->IsMeasured() ? ProgramMaps::ChildState::kComplete
                               : ProgramMaps::ChildState::kIncomplete;
  });
  // No Aggregate here, unlike in the pack variant: the times wait for SelectProgram.
  ready_ = j.judged && j.complete;
  return kParseOk;
}

}  // namespace kalem
