#include "kalemspl/parser/start_code_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <emmintrin.h>

namespace kalem {

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;

}  // namespace

bool StartCodeParser::HeaderBytes::TakeUntil(int32_t wanted, const uint8_t* data, int32_t length,
                                             int32_t* used) {
  wanted = std::min(wanted, kCapacity);
  const int32_t take = std::min(wanted - size_, length - *used);
  if (take > 0) {
    std::memcpy(bytes_.data() + size_, data + *used, static_cast<size_t>(take));
    size_ += take;
    *used += take;
  }
  return size_ >= wanted;
}

StartCodeParser::StartCodeParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : firstIdentifier_(firstIdentifier), secondIdentifier_(secondIdentifier) {
  handlers_.fill(&StartCodeParser::DefaultHandler);
}

StartCodeParser::~StartCodeParser() {
  output_.Clear();
  secondParser_.Clear();
  tracker_.Clear();
  dispatcher_.Clear();
}

void StartCodeParser::SetStreamDispatcher(StreamDispatcher* dispatcher) {
  dispatcher_ = Ref<StreamDispatcher>(dispatcher);
  if (dispatcher_) dispatcher_->AttachStreamOutput(output_.get());
}

void StartCodeParser::SetSync(uint16_t length, uint32_t pattern, uint32_t mask,
                              int32_t forcedHandler) {
  startCodeLength_ = length;
  pattern_ = pattern;
  mask_ = mask;
  forcedHandler_ = forcedHandler;
}

uint32_t StartCodeParser::Parse(const uint8_t* data, int32_t length, int32_t limit,
                                int32_t* consumed) {
  int32_t amount = 0;
  uint32_t result = kParseOk;
  if (!BeginParse(length, limit, &amount, consumed, &result)) return result;
  int32_t done = 0;
  while (done < amount) {
    if (skipCount_ != 0) {
      if (skipCount_ >= amount - done) {
        skipCount_ -= amount - done;
        done = amount;
        break;
      }
      done += skipCount_;
      skipCount_ = 0;
    }
    if (currentCode_ < 0)
      done +=
          ScanForStartCode(data + done, amount - done, streamPosition_ + done, parsedBytes_ + done);
    const bool patternHeld = shiftRegister_ != kAllOnes && (shiftRegister_ & mask_) == pattern_;
    if (currentCode_ < 0 && !patternHeld) continue;
    currentCode_ = currentCode_ < 0 ? 0xFF : currentCode_ & 0xFF;
    const Handler handler =
        handlers_[static_cast<size_t>(forcedHandler_ >= 0 ? forcedHandler_ : currentCode_)];
    ParserInfoBlock* block = nullptr;
    int32_t used = 0;
    result = (this->*handler)(&block, data + done, amount - done, &used);
    done += used;
    if (MustStop(result)) break;
  }
  *consumed = done;
  return FinishParse(data, done, result);
}

uint32_t StartCodeParser::FinishParse(const uint8_t* data, int32_t done, uint32_t result) {
  if (result != kParseOk && result != kParseNeedMore) return result;
  if (output_) {
    const uint32_t fed = output_->Feed(data, done, streamPosition_, parsedBytes_);
    if (fed != kParseOk) return fed;
    if (stopped_) output_->EndOfStream();
  }
  Advance(done);
  return result;
}

uint32_t StartCodeParser::Probe(const uint8_t*, int32_t, uint32_t* type) {
  *type = 0;
  return kParseFailed;
}

void StartCodeParser::ClearPositions(int64_t position) {
  stopped_ = false;
  skipCount_ = 0;
  streamPosition_ = position;
  parsedBytes_ = 0;
  ringIndex_ = 0;
  positionRing_.fill(position);
  counterRing_.fill(0);
  currentCode_ = -1;
  shiftRegister_ = kAllOnes;
  header_.Clear();
}

void StartCodeParser::ResetForSeek() {
  ClearPositions(-1);
  if (tracker_) tracker_->ResetForSeek();
  if (output_) output_->ResetForSeek();
  if (dispatcher_) dispatcher_->ResetTimes();
}

void StartCodeParser::Reset() {
  ClearPositions(0);
  if (tracker_) tracker_->Reset();
  if (output_) output_->Reset();
  if (dispatcher_) dispatcher_->ResetTimes();
}

void StartCodeParser::EndOfData() {
  if (stopped_) return;
  stopped_ = true;
  if (secondParser_) secondParser_->EndOfData();
  if (tracker_) tracker_->EndOfData();
  if (output_) output_->EndOfStream();
  if (dispatcher_) dispatcher_->Evaluate();
}

uint32_t StartCodeParser::DispatchToDetectorAndTracker(ParserInfoBlock* block) {
  if (secondParser_) {
    const uint32_t result = secondParser_->DispatchInfoBlock(block);
    if (result != kParseOk) return result;
  }
  return tracker_ ? tracker_->DispatchInfoBlock(block) : kParseOk;
}

uint32_t StartCodeParser::DispatchInfoBlock(ParserInfoBlock* block) {
  const uint32_t result = DispatchToDetectorAndTracker(block);
  if (result != kParseOk) return result;
  const TimingRecord* record = tracker_ ? tracker_->GetTimingRecord() : nullptr;
  if (dispatcher_) {
    const uint32_t result = dispatcher_->Dispatch(block, record);
    if (result != kParseOk) return result;
    // A landing seek may have given the tracker back the unit's timing.
    if (tracker_) record = tracker_->GetTimingRecord();
  }
  return output_ ? output_->AddEntry(*block, record) : kParseOk;
}

uint32_t StartCodeParser::DispatchInfoBlockNoOutput(ParserInfoBlock* block) {
  const uint32_t result = DispatchToDetectorAndTracker(block);
  if (result != kParseOk) return result;
  return dispatcher_ ? dispatcher_->Dispatch(block, nullptr) : kParseOk;
}

int32_t StartCodeParser::ScanForStartCode(const uint8_t* data, int32_t length, int64_t position,
                                          int64_t counter) {
  // A prefix begun in the last buffer is finished byte by byte.
  for (int32_t taken = 0; taken < length && taken < 3 && PrefixInProgress();) {
    RecordRing(position + taken, counter + taken);
    shiftRegister_ = (shiftRegister_ << 8) | data[taken];
    ++taken;
    if ((shiftRegister_ & 0xFFFFFF00) == 0x00000100) {
      currentCode_ = data[taken - 1];
      shiftRegister_ = kAllOnes;
      return taken;
    }
    if (taken == length && PrefixInProgress()) return length;
  }
  shiftRegister_ = kAllOnes;
  return ScanFresh(data, length, position, counter);
}

namespace {

// The index of the first of two adjacent zero bytes at or after `from`, or `length`
// when no pair starts there. A prefix needs two zeros, and single zeros are common in
// coded data: one 16-byte compare (SSE2, there on every x86-64) passes over them
// fifteen bytes at a time.
int32_t FindZeroPair(const uint8_t* data, int32_t from, int32_t length) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = from;
  // Each load covers fifteen pair starts; the sixteenth byte only closes the fifteenth pair.
  for (; i + 16 <= length; i += 15) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    const uint32_t pairs = zeros & (zeros >> 1);
    if (pairs != 0) return i + std::countr_zero(pairs);
  }
  for (; i + 1 < length; ++i)
    if (data[i] == 0 && data[i + 1] == 0) return i;
  return length;
}

}  // namespace

// After a pair of zeros, more zeros, then 0x01 and the code byte. The bytes of a
// prefix go into the rings, so that on a hit the ring entry at the ring index holds
// the first of the four bytes 00 00 01 xx; a prefix cut by the end of the data leaves
// its last bytes there for the next call to finish.
int32_t StartCodeParser::ScanFresh(const uint8_t* data, int32_t length, int64_t position,
                                   int64_t counter) {
  // What the next call finishes, by state: nothing, 00, 00 00, 00 00 01.
  static constexpr uint32_t kPartial[] = {kAllOnes, 0xFFFFFF00, 0xFFFF0000, 0xFF000001};
  int state = 0;
  int32_t prefix = length;  // first byte of the prefix that reaches the end
  for (int32_t i = FindZeroPair(data, 0, length); i < length;) {
    int32_t j = i + 2;
    while (j < length && data[j] == 0) ++j;
    if (j + 1 < length && data[j] == 1) {
      for (int32_t k = j - 2; k <= j + 1; ++k) RecordRing(position + k, counter + k);
      currentCode_ = data[j + 1];
      shiftRegister_ = kAllOnes;
      return j + 2;
    }
    if (j >= length - 1) {  // the data ends on zeros (2) or on zeros and 0x01 (3)
      prefix = i;
      state = j == length ? 2 : data[j] == 1 ? 3 : 0;
      break;
    }
    i = FindZeroPair(data, j + 1, length);
  }
  if (state == 0 && length > 0 && data[length - 1] == 0) {
    state = 1;
    prefix = length - 1;
  }
  for (int32_t k = std::max(prefix, length - 4); k < length && state != 0; ++k)
    RecordRing(position + k, counter + k);
  shiftRegister_ = kPartial[state];
  return length;
}

uint32_t StartCodeParser::DefaultHandler(ParserInfoBlock** block, const uint8_t*, int32_t,
                                         int32_t* used) {
  *block = nullptr;
  *used = 0;
  currentCode_ = -1;
  return kParseOk;
}

bool StartCodeParser::EnterHandler(ParserInfoBlock** block, ParserInfoBlock* own,
                                   const uint8_t* data, int32_t length, int32_t* used,
                                   int32_t level, uint32_t* result) {
  *result = kParseOk;
  if (length == 0) return false;
  if (data == nullptr || block == nullptr || used == nullptr) {
    *result = kParseNullPointer;
    return false;
  }
  *used = 0;
  *block = own;
  if (parseLevel_ >= level) return true;
  *block = nullptr;
  if (own != nullptr) own->step = 0;
  header_.Clear();
  currentCode_ = -1;
  return false;
}

uint32_t StartCodeParser::FinishHeader(ParserInfoBlock& block, uint32_t shiftRegister) {
  DropHeader(block, shiftRegister);
  return DispatchInfoBlock(&block);
}

uint32_t StartCodeParser::HeaderTail(const ParserInfoBlock& block) {
  uint32_t tail = kAllOnes;
  const int32_t size = header_.size();
  for (int32_t i = std::max(0, size - 3); i < size; ++i) {
    RecordRing(block.position + 4 + i, block.counter + 4 + i);
    tail = (tail << 8) | header_[i];
  }
  return tail;
}

void StartCodeParser::DropHeader(ParserInfoBlock& block, uint32_t shiftRegister) {
  header_.Clear();
  block.step = 0;
  currentCode_ = -1;
  shiftRegister_ = shiftRegister;
}

}  // namespace kalem
