#include "kalemspl/parser/internal/stream_output.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kalemspl/parser/internal/parse_status.h"

namespace kalem {

StreamOutput::~StreamOutput() { Close(); }

uint32_t StreamOutput::Open(uint32_t mode, int32_t bufferSize, int32_t unitSize) {
  Close();
  return Start(mode, unitSize, buffer_.Allocate(bufferSize));
}

uint32_t StreamOutput::OpenExternal(uint32_t mode, uint8_t* block, int32_t size, int32_t unitSize) {
  Close();
  return Start(mode, unitSize, buffer_.Attach(block, size));
}

uint32_t StreamOutput::Start(uint32_t mode, int32_t unitSize, bool haveBlock) {
  mode_ = mode;
  unitSize_ = unitSize;
  if (!haveBlock || (mode == kFixedSize && unitSize < 1) || !OpenList(units_) ||
      !OpenList(entries_)) {
    Close();
    return kParseFailed;
  }
  active_ = true;
  return kParseOk;
}

void StreamOutput::Close() {
  buffer_.Free();
  for (List* list : {&units_, &entries_}) {
    std::free(list->items);
    *list = List{};
  }
  unitSize_ = 0;
  ended_ = active_ = unitOut_ = false;
  windowStart_ = nextUnitCounter_ = -1;
  unitSequence_ = unitBytes_ = 0;
}

uint32_t StreamOutput::SetActive(bool on) {
  if (on == active_) return kParseOk;
  // The tail kept while off stays: a header that turns the output on may begin in it.
  if (on) ClearUnits();
  else ResetForSeek();
  active_ = false;
  if (!on) return kParseOk;
  if (!buffer_.HasBlock() || units_.items == nullptr) return kParseFailed;
  active_ = true;
  return kParseOk;
}

uint32_t StreamOutput::GetUnit(const StreamUnitEntry** unit, int64_t* sequence, bool* last) {
  if (unitOut_ || units_.read >= units_.write) return kParseFailed;
  StreamUnitEntry& next = units_.items[units_.read];
  *last = false;
  if (ended_ && units_.read == units_.write - 1) {
    // The last unit takes the bytes left, but ends where its header says when they
    // reach that far: what follows it (a cut file's zeros) is no unit.
    const int32_t available = buffer_.Available();
    const bool ownLength = mode_ == kUnitPerEntry && next.length > 0 && next.length < available;
    const int32_t length = ownLength ? next.length : available;
    unitBytes_ += length - next.length;
    next.length = length;
    *last = true;
  }
  const uint8_t* bytes = nullptr;
  if (!buffer_.Peek(&bytes, next.length)) return kParseFailed;
  next.data = bytes;
  *unit = &next;
  *sequence = unitSequence_++;
  unitOut_ = true;
  return kParseOk;
}

void StreamOutput::UngetUnit() {
  if (!unitOut_) return;
  unitOut_ = false;
  --unitSequence_;
}

void StreamOutput::ReleaseUnit() {
  if (!unitOut_) return;
  unitOut_ = false;
  const int32_t length = units_.items[units_.read].length;
  buffer_.Skip(length);
  unitBytes_ -= length;
  ++units_.read;
}

bool StreamOutput::InWindow(const ParserInfoBlock& block, uint32_t* result) const {
  *result = ended_ ? kParseFailed : kParseOk;
  if (ended_ || !active_) return false;
  return windowStart_ < 0 || block.position >= windowStart_;
}

uint32_t StreamOutput::AddEntry(const ParserInfoBlock& block, const TimingRecord* record) {
  if (ended_) return kParseFailed;
  if (!active_) return kParseOk;
  return AppendEntry(block, record);
}

uint32_t StreamOutput::AppendEntry(const ParserInfoBlock& block, const TimingRecord* record,
                                   int32_t length) {
  StreamUnitEntry& entry = entries_.items[entries_.write];
  entry.length = length;
  const TimingRecord none;
  const TimingRecord& timing = record != nullptr ? *record : none;
  entry.pts = timing.pts;
  entry.dts = timing.dts;
  entry.unitNumber = timing.unitNumber;
  entry.order = timing.order;
  entry.ms = timing.ms;
  entry.clockRun = timing.clockRun;
  entry.position = block.position;
  entry.counter = block.counter;
  entry.kind = block.id;
  if (entries_.write > 0) {
    StreamUnitEntry& previous = entries_.items[entries_.write - 1];
    previous.length = static_cast<int32_t>(entry.counter - previous.counter);
  }
  ++entries_.write;
  if (entries_.write == entries_.capacity && !CompactList(entries_, false)) return kParseFailed;
  return kParseOk;
}

uint32_t StreamOutput::Feed(const uint8_t* data, int32_t length, int64_t position,
                            int64_t counter) {
  if (ended_) return kParseFailed;
  if (!active_ || windowStart_ < 0) {
    KeepTailAndWrite(data, length);
    return kParseOk;
  }
  if (unitOut_) return kParseFailed;
  int64_t d = WindowOffset(position, counter);
  if (d >= length) return kParseOk;
  if (nextUnitCounter_ <= 0) {
    const int32_t buffered = buffer_.Available();
    if (d >= 0) {
      buffer_.ResetPositions();
    } else if (buffered < -d) {
      d = -buffered;
    } else {
      buffer_.Skip(buffered - static_cast<int32_t>(-d));
    }
  }
  const int32_t skip = d > 0 ? static_cast<int32_t>(d) : 0;
  if (nextUnitCounter_ < 0) {
    if (mode_ == kUnitPerEntry && entries_.read >= entries_.write) {
      KeepTailAndWrite(data + skip, length - skip);  // no header inside the window yet
      return entries_.write > 0 ? kParseFailed : kParseOk;
    }
    nextUnitCounter_ = counter + d;
  }
  if (!buffer_.Write(data + skip, length - skip)) return kParseFailed;
  const int32_t available = buffer_.Available();
  return mode_ == kFixedSize ? CutFixedUnits(available) : CutEntryUnits(available);
}

// Bytes from data[0] to the window start. Once a header opened the window its counter
// tells them exactly: in a multiplex the positions also count the other streams' packets
// between the pieces of this one.
int64_t StreamOutput::WindowOffset(int64_t position, int64_t counter) const {
  if (nextUnitCounter_ < 0 && mode_ == kUnitPerEntry && entries_.read < entries_.write)
    return entries_.items[entries_.read].counter - counter;
  return windowStart_ - position;
}

// Before a header is accepted only the newest bytes are kept, with a tail of the
// earlier ones long enough that a header begun in an earlier piece is whole when it
// is accepted; the first Feed inside the window trims the buffer to the window start.
void StreamOutput::KeepTailAndWrite(const uint8_t* data, int32_t length) {
  buffer_.Skip(std::max(0, buffer_.Available() - kHeaderTail));
  buffer_.Write(data, length);
}

uint32_t StreamOutput::CutFixedUnits(int32_t available) {
  const int64_t need = static_cast<int64_t>(unitSize_) * (units_.write - units_.read + 1);
  while (need <= available) {
    StreamUnitEntry& unit = units_.items[units_.write];
    unit.counter = nextUnitCounter_;
    unit.length = unitSize_;
    nextUnitCounter_ += unitSize_;
    available -= unitSize_;
    AssignTimes(unit);
    if (!AddUnit()) return kParseFailed;
  }
  return kParseOk;
}

uint32_t StreamOutput::CutEntryUnits(int32_t available) {
  available -= static_cast<int32_t>(unitBytes_);
  // The newest entry waits until the next one gives its length, or the stream ends.
  while (entries_.read < entries_.write - 1) {
    const StreamUnitEntry& entry = entries_.items[entries_.read];
    if (entry.length < 1 || entry.length > available) return kParseOk;
    units_.items[units_.write] = entry;
    nextUnitCounter_ += entry.length;
    available -= entry.length;
    ++entries_.read;
    if (!AddUnit()) return kParseFailed;
  }
  return kParseOk;
}

void StreamOutput::CopyTiming(StreamUnitEntry& to, const StreamUnitEntry& from) {
  to.pts = from.pts;
  to.dts = from.dts;
  to.unitNumber = from.unitNumber;
  to.order = from.order;
  to.ms = from.ms;
}

// A fixed-size unit takes the timing of the first header that starts inside it, and
// that header's position only when it starts the unit.
void StreamOutput::AssignTimes(StreamUnitEntry& unit) {
  CopyTiming(unit, StreamUnitEntry{});
  unit.position = -1;
  while (entries_.read < entries_.write && entries_.items[entries_.read].counter < unit.counter)
    ++entries_.read;
  if (entries_.read >= entries_.write) return;
  const StreamUnitEntry& entry = entries_.items[entries_.read];
  if (entry.counter >= unit.counter + unit.length) return;
  CopyTiming(unit, entry);
  if (entry.counter == unit.counter) unit.position = entry.position;
}

void StreamOutput::EndOfStream() {
  if (!active_ || ended_) return;
  ended_ = true;
  StreamUnitEntry& unit = units_.items[units_.write];
  if (mode_ == kUnitPerEntry) {
    if (entries_.read >= entries_.write) return;  // no header was ever accepted
    unit = entries_.items[entries_.read];
  } else {
    unit.counter = nextUnitCounter_;
    unit.length = unitSize_;
    AssignTimes(unit);
  }
  AddUnit();
}

void StreamOutput::ResetForSeek() {
  buffer_.ResetPositions();
  ClearUnits();
}

void StreamOutput::ClearUnits() {
  units_.read = units_.write = entries_.read = entries_.write = 0;
  ended_ = unitOut_ = false;
  nextUnitCounter_ = -1;
  unitSequence_ = unitBytes_ = 0;
}

void StreamOutput::Reset() {
  ResetForSeek();
  windowStart_ = -1;
}

bool StreamOutput::AddUnit() {
  unitBytes_ += units_.items[units_.write].length;
  ++units_.write;
  return units_.write < units_.capacity || CompactList(units_, true);
}

bool StreamOutput::OpenList(List& list) {
  list = List{};
  list.items = static_cast<StreamUnitEntry*>(std::malloc(kListStep * sizeof(StreamUnitEntry)));
  if (list.items == nullptr) return false;
  list.capacity = kListStep;
  for (int32_t i = 0; i < kListStep; ++i) list.items[i] = StreamUnitEntry{};
  return true;
}

// Moves the waiting records to the front and grows a full list by one step.
bool StreamOutput::CompactList(List& list, bool fillFree) {
  if (list.read > 0) {
    std::memmove(list.items, list.items + list.read,
                 static_cast<size_t>(list.write - list.read) * sizeof(StreamUnitEntry));
    list.write -= list.read;
    list.read = 0;
  }
  if (list.write == list.capacity) {
    const int32_t capacity = list.capacity + kListStep;
    void* items = std::realloc(list.items, static_cast<size_t>(capacity) * sizeof(StreamUnitEntry));
    if (items == nullptr) return false;
    list.items = static_cast<StreamUnitEntry*>(items);
    list.capacity = capacity;
  }
  if (fillFree)
    for (int32_t i = list.write; i < list.capacity; ++i) list.items[i] = StreamUnitEntry{};
  return true;
}

}  // namespace kalem
