/*
 * Chooses the stream for each packet slot by comparing decoder buffer models against one clock.
 * The caller asks for an action, writes the slot, then reports the bytes; that moves the clock,
 * which in turn releases decoded data from the models and changes the next choice. Streams close
 * to running dry go first, by earliest time, and the others take turns. Finished streams stay in
 * place, so indexes remain stable.
 */
#include "audio_codecs/mux/mux_scheduler.h"

#include <limits>

#include "audio_codecs/mux/mux_time.h"

namespace mux {

// records_ and running_ read the member streams_ after the move, which works because streams_ is
// declared first. The rate is a divisor and must not be zero.
MuxScheduler::MuxScheduler(std::vector<std::unique_ptr<MuxStream>> streams, int32_t readyThreshold,
                           bool constantRate, int64_t rate)
    : streams_(std::move(streams)),
      records_(streams_.size()),
      threshold_(readyThreshold),
      constantRate_(constantRate),
      rate_(rate),
      running_(static_cast<int>(streams_.size())) {}

// Constant rate recomputes the clock from the whole byte count, rounded, so it
// never drifts; variable rate adds each step, rounded up.
void MuxScheduler::Advance(int64_t bytes) {
  bytesWritten_ += bytes;
  if (constantRate_) {
    // Splitting off whole multiples of the rate keeps the product small on long runs. At 1,000,000
    // bit/s, 2,500,000 bytes give q = 2 and r = 500,000, so the clock is 540,000,000 ticks, or 20
    // s.
    const int64_t q = bytesWritten_ / rate_;
    const int64_t r = bytesWritten_ - q * rate_;
    clock_ = (r * kTicks27PerByteSecond + rate_ / 2) / rate_ + q * kTicks27PerByteSecond;
  } else {
    clock_ += BytesToTicks27(bytes, rate_) + 1;
  }
  ReleaseDecoded();
}

void MuxScheduler::AdvanceTime(int64_t ticks27) {
  clock_ += ticks27;
  ReleaseDecoded();
}

void MuxScheduler::ReleaseDecoded() {
  for (auto& stream : streams_) stream->ReleaseDecoded(clock_);
}

void MuxScheduler::MarkFinished(int index) {
  // Both the packet writer and FinishDrainedStreams may report the same stream; the guard keeps
  // running_ from dropping twice.
  if (records_[index].finished) return;
  records_[index].finished = true;
  --running_;
}

void MuxScheduler::FinishDrainedStreams() {
  for (int i = 0; i < StreamCount(); ++i) {
    if (!records_[i].finished && streams_[i]->InputEnded() && streams_[i]->BytesAvailable() == 0) {
      MarkFinished(i);
    }
  }
}

// At variable rate nothing needs sending before the earliest decoding time
// among streams that all hold data, so the clock may jump there.
void MuxScheduler::JumpToFirstDecodeTime() {
  int64_t earliest = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < StreamCount(); ++i) {
    if (records_[i].finished) continue;
    const MuxStream& stream = *streams_[i];
    // A stream with nothing modelled needs data now, so the clock must not skip ahead.
    if (stream.ModelledUnits() == 0) return;
    // Release takes only entries strictly before the clock. The extra 300 ticks, one 90 kHz step,
    // let the first entry go when others follow it; a lone entry is reached but kept.
    const int64_t t = stream.FirstDecodeTime() + (stream.ModelledUnits() > 1 ? 300 : 0);
    if (t < earliest) earliest = t;
  }
  if (earliest != std::numeric_limits<int64_t>::max() && earliest > clock_) {
    clock_ = earliest;
    ReleaseDecoded();
  }
}

void MuxScheduler::Assess(int index) {
  MuxStream& stream = *streams_[index];
  Record& record = records_[index];
  record.state = kMaySend;
  stream.UpdateParsing();
  if (stream.UsableSize() - stream.Fullness() < threshold_) record.state = kFull;
  // Tested after the full state so that it overrides it: a stream about to run dry is urgent even
  // without threshold_ bytes of room. MPEG audio is urgent whenever it is not full.
  if (stream.AboutToRunDry() || (IsMpegAudioId(stream.Id()) && record.state != kFull)) {
    record.state = kUrgent;
  }
  const int64_t available = stream.BytesAvailable();
  // A remainder shorter than the threshold counts as ready only when flushing or after the input's
  // end, since otherwise more may arrive to fill the packet.
  record.ready = available >= threshold_ || ((flushing_ || stream.InputEnded()) && available > 0);
}

int MuxScheduler::Candidate() const {
  int candidate = -1;
  int64_t best = 0;
  for (int i = 0; i < StreamCount(); ++i) {
    const Record& record = records_[i];
    if (record.finished || record.state != kUrgent || !record.ready) continue;
    const int64_t t = streams_[i]->NextUnitTime();
    // The strict comparison leaves a tie with the lower index.
    if (candidate < 0 || t < best) {
      candidate = i;
      best = t;
    }
  }
  return candidate;
}

int MuxScheduler::RoundRobinChoice() const {
  for (int k = 0; k < StreamCount(); ++k) {
    const int i = (roundRobin_ + k) % StreamCount();
    const Record& record = records_[i];
    if (!record.finished && record.ready && record.state != kFull) return i;
  }
  return -1;
}

MuxAction MuxScheduler::NextAction(int& chosen) {
  FinishDrainedStreams();
  if (running_ == 0) return MuxAction::kDone;
  if (!constantRate_) JumpToFirstDecodeTime();
  bool allFull = true;
  bool urgentWaiting = false;
  for (int i = 0; i < StreamCount(); ++i) {
    if (records_[i].finished) continue;
    Assess(i);
    allFull = allFull && records_[i].state == kFull;
    urgentWaiting = urgentWaiting || (records_[i].state == kUrgent && !records_[i].ready);
  }
  if (allFull) return MuxAction::kPad;
  const int roundRobin = RoundRobinChoice();
  // An urgent stream without enough data holds back all the others, so that the slot is not spent
  // on a less pressing one.
  if (urgentWaiting || roundRobin < 0) return MuxAction::kWait;
  const int candidate = Candidate();
  chosen = candidate >= 0 ? candidate : roundRobin;
  roundRobin_ = (chosen + 1) % StreamCount();
  return MuxAction::kSend;
}

}  // namespace mux
