/*
 * Tracks one elementary stream from buffered input to the modelled decoder buffer. A subclass
 * parses the input and queues access units, whose absolute positions supply the times for packet
 * headers. Sending copies payload out, books it in the model under the decoding time of the unit
 * it belongs to, and only then discards sent units. Releasing by clock later empties the model
 * again.
 */
#include "audio_codecs/mux/mux_stream.h"

#include <limits>

namespace mux {

// The FIFO and the end flag are held by reference: both must outlive this object, and a later
// change of the flag is seen at once.
MuxStream::MuxStream(uint8_t id, audio::ByteFifo& input, const bool& inputEnded, int32_t bufferSize,
                     int64_t origin)
    : origin_(origin),
      id_(id),
      input_(input),
      inputEnded_(inputEnded),
      bufferSize_(bufferSize),
      usableSize_(static_cast<int32_t>(int64_t{bufferSize} * 95 / 100)) {}

int64_t MuxStream::ReadPosition() const {
  return static_cast<int64_t>(input_.GetTotalBytes()) - input_.GetFill();
}

int64_t MuxStream::BytesAvailable() const {
  if (inputEnded_) return input_.GetFill();
  const int64_t available = ParsedEnd() - ReadPosition();
  return available > 0 ? available : 0;
}

// The unit whose start code is the first at or after the read position: the
// one whose times a packet starting here would carry.
const AccessUnit* MuxStream::NextUnit() const {
  const int64_t read = ReadPosition();
  for (const AccessUnit& unit : units_) {
    if (unit.codeStart >= read) return &unit;
  }
  return nullptr;
}

int64_t MuxStream::NextUnitTime() const {
  const AccessUnit* unit = NextUnit();
  return unit != nullptr ? unit->dts : std::numeric_limits<int64_t>::max();
}

bool MuxStream::AboutToRunDry() const {
  // Several entries may be pieces of one unit sent in separate packets. Equal times at front and
  // back mean no later unit is buffered behind it.
  return model_.size() <= 1 || model_.front().decodeTime == model_.back().decodeTime;
}

MuxPacketInfo MuxStream::PacketInfo(int64_t clock) const {
  MuxPacketInfo info;
  info.streamId = id_;
  info.bufferSize = bufferSize_;
  info.bufferFree = static_cast<int32_t>(bufferSize_ - fullness_);
  info.scr = clock;
  info.bytesAvailable = BytesAvailable();
  if (const AccessUnit* unit = NextUnit()) {
    info.pts = unit->pts;
    info.dts = unit->dts;
    // With equal times the header carries the PTS alone.
    info.timeFlags = unit->pts == unit->dts ? kPtsOnly : kPtsAndDts;
    info.firstUnitOffset = unit->codeStart - ReadPosition();
    info.randomAccess = unit->randomAccess && unit->start == ReadPosition();
    info.pictureType = unit->pictureType;
    if (LastShownStart() > unit->codeStart)
      info.lastShownOffset = LastShownStart() - ReadPosition();
  }
  return info;
}

UnitMark MuxStream::NextRandomAccess() const {
  const int64_t read = ReadPosition();
  for (const AccessUnit& unit : units_) {
    if (unit.start > read && unit.randomAccess) return {unit.start - read, unit.pts};
  }
  return {};
}

void MuxStream::Send(int32_t bytes, int64_t clock, audio::ByteFifo& out) {
  const int64_t from = ReadPosition();
  out.Write(input_.GetReadPointer(), bytes);
  // The model needs the units still queued, so this precedes DropSentUnits, which in turn needs
  // the read position that Consume has moved.
  EnterModel(from, from + bytes, clock);
  input_.Consume(bytes);
  DropSentUnits();
}

// Splits the bytes at unit starts; each part belongs to the unit it falls in
// (bytes before the first unit to the first unit).
void MuxStream::EnterModel(int64_t from, int64_t to, int64_t clock) {
  if (units_.empty()) return;
  size_t owner = 0;
  while (owner + 1 < units_.size() && units_[owner + 1].start <= from) ++owner;
  // With units starting at 0 and 1000, a packet covering 800 to 1300 adds 200 bytes for the first
  // and 300 for the second.
  while (from < to) {
    const bool hasNext = owner + 1 < units_.size();
    const int64_t partEnd = hasNext && units_[owner + 1].start < to ? units_[owner + 1].start : to;
    AddToModel(partEnd - from, units_[owner].dts, clock);
    from = partEnd;
    if (hasNext && from == units_[owner + 1].start) ++owner;
  }
}

void MuxStream::AddToModel(int64_t bytes, int64_t decodeTime, int64_t clock) {
  // Bytes that would fill the buffer, or whose decoding time has already come, are sent but not
  // modelled, so fullness_ stays below bufferSize_.
  if (bytes == 0 || fullness_ + bytes >= bufferSize_ || decodeTime <= clock) return;
  model_.push_back({decodeTime, bytes});
  fullness_ += bytes;
}

void MuxStream::ReleaseDecoded(int64_t clock) {
  // An entry due exactly at the clock stays until the clock has passed it.
  while (!model_.empty() && model_.front().decodeTime < clock) {
    fullness_ -= model_.front().bytes;
    model_.pop_front();
  }
}

void MuxStream::DropSentUnits() {
  const int64_t read = ReadPosition();
  while (units_.size() >= 2 && units_[1].start <= read) units_.pop_front();
  // The loop above keeps the last unit, because bytes still to come may belong to it; it goes once
  // the input has ended and is empty.
  if (inputEnded_ && input_.GetFill() == 0) units_.clear();
}

}  // namespace mux
