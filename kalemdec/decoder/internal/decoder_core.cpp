#include "kalemdec/decoder/internal/decoder_core.h"

#include <algorithm>

#include "kalemdec/decoder/internal/scan_tables.h"

namespace kalem {
namespace {

// The picture queue pauses the input with this many pictures waiting to be taken.
constexpr int kQueuePause = 48;

constexpr int kPictureCode = 0x00;

bool HasTime(const PictureTimeRecord& record) { return record.start >= 0; }

}  // namespace

MpegDecoderCore::MpegDecoderCore(int level)
    : level_(level), blocks_(BlockKernelsFor(level, KernelForm::Vector)) {
  std::fill(std::begin(sequence_.nonIntraQuantiserMatrix),
            std::end(sequence_.nonIntraQuantiserMatrix), 16u);
  std::copy(std::begin(kDefaultIntraMatrix), std::end(kDefaultIntraMatrix),
            std::begin(sequence_.intraQuantiserMatrix));
  output_ = PictureDescriptor{};
  Reset();
}

void MpegDecoderCore::Reset() {
  newPicturePending_ = false;
  fedPosition_ = pictureCodePosition_ = pictureStart_ = 0;
  latestInputStart_ = previousInputStart_ = 0;
  output_ = PictureDescriptor{};
  endOfData_ = sequenceEnded_ = false;
  unit_.clear();
  unitTooLong_ = false;
  sequenceDeferred_ = extensionAwaited_ = false;
  if (trial_ == SizeTrial::kNew || trial_ == SizeTrial::kRows) trial_ = SizeTrial::kNone;
  firstRows_ = false;
  heldUnits_.clear();
  picturesSinceGop_ = 0;
  pictureBase_ = 0;
  scalableSeen_ = spatialPicture_ = false;
  current_ = forward_ = backward_ = nullptr;
  latestTime_ = previousTime_ = PictureTimeRecord{};
  waitingForI_ = skipSlices_ = true;
  shift_ = ~0u;
  pendingCode_ = -1;
  secondField_ = firstFieldPending_ = false;
  for (int& p : dcPredictor_) p = 1024;
  if (store_) store_->Reset();
  LoadMatrices(sequence_.loadIntraQuantiserMatrix ? sequence_.intraQuantiserMatrix : nullptr,
               sequence_.loadNonIntraQuantiserMatrix ? sequence_.nonIntraQuantiserMatrix : nullptr);
}

void MpegDecoderCore::SetTimeRecord(const PictureTimeRecord& record) {
  previousTime_ = latestTime_;
  latestTime_ = record;
  previousInputStart_ = latestInputStart_;
  latestInputStart_ = fedPosition_;
}

void MpegDecoderCore::AppendToUnit(const uint8_t* data, size_t size) {
  if (pendingCode_ < 0 || unitTooLong_) return;
  if (unit_.empty() && unit_.capacity() < unitReserve_) unit_.reserve(unitReserve_);
  if (unit_.size() + size > kMaxUnitBytes) {
    unitTooLong_ = true;
    unit_.clear();
    return;
  }
  unit_.insert(unit_.end(), data, data + size);
}

uint32_t MpegDecoderCore::DispatchUnit() {
  const int code = pendingCode_;
  pendingCode_ = -1;
  if (unitTooLong_) {
    unitTooLong_ = false;
    unit_.clear();
    return kCoreOk;
  }
  const uint32_t status = Dispatch(code, unit_.data(), unit_.size());
  unit_.clear();
  return status;
}

// Whether a sequence header announces another picture size than the sequence in use.
bool MpegDecoderCore::ChangesSize(const uint8_t* data, size_t size) const {
  if (!store_ || !storeConfigured_ || size < 3) return false;
  const uint32_t width = static_cast<uint32_t>(data[0]) << 4 | data[1] >> 4;
  const uint32_t height = static_cast<uint32_t>(data[1] & 0x0F) << 8 | data[2];
  return width != sequence_.horizontalSizeValue || height != sequence_.verticalSizeValue;
}

// A sequence header of another size is judged before it touches the sequence in use: in an
// MPEG-2 stream together with the sequence extension that must follow it, in MPEG-1 on its
// own. One damaged byte in its size is left out; a real new size begins.
uint32_t MpegDecoderCore::OnSizeChange(const uint8_t* data, size_t size) {
  deferredSequence_.assign(data, data + size);
  deferredExtension_.clear();
  if (extensionSeen_) {
    extensionAwaited_ = true;
    return kCoreOk;
  }
  return NewSizeFits(nullptr) ? BeginNewSize() : DropDamagedHeader();
}

// Reconfiguring the store for the new size would lose the pictures it still holds: they are
// released first, and the new sequence waits until they are taken.
uint32_t MpegDecoderCore::BeginNewSize() {
  EndPicture();
  store_->SetEndOfData();
  if (store_->HasOutput() > 0) {
    sequenceDeferred_ = true;
    return kCoreOk;
  }
  return ApplyNewSize();
}

// In MPEG-2 the new size is applied at the first slice that bears it out: its picture has
// begun, and a first field stays a first field.
uint32_t MpegDecoderCore::ApplyNewSize() {
  const bool firstField = firstFieldPending_;
  uint32_t status = ParseSequenceHeader(deferredSequence_.data(), deferredSequence_.size());
  if (status == kCoreOk && !deferredExtension_.empty())
    status = ParseExtension(deferredExtension_.data(), deferredExtension_.size());
  firstFieldPending_ = firstField;
  return status != kCoreOk ? status : ReplayHeldUnits();
}

uint32_t MpegDecoderCore::ReplayHeldUnits() {
  auto units = std::move(heldUnits_);
  heldUnits_.clear();
  for (const auto& [code, bytes] : units) {
    const uint32_t status = Dispatch(code, bytes.data(), bytes.size());
    if (status != kCoreOk) return status;
  }
  return kCoreOk;
}

// The unit's last bytes up to and including the start code that ends it. A unit that lies
// whole in this input is parsed where it is, without a copy.
uint32_t MpegDecoderCore::FinishUnit(const uint8_t* data, size_t size) {
  if (!unit_.empty() || unitTooLong_ || size < 4 || size > kMaxUnitBytes) {
    AppendToUnit(data, size);
    if (!unitTooLong_) unit_.resize(unit_.size() >= 4 ? unit_.size() - 4 : 0);
    return DispatchUnit();
  }
  const int code = pendingCode_;
  pendingCode_ = -1;
  return Dispatch(code, data, size - 4);
}

uint32_t MpegDecoderCore::Dispatch(int code, const uint8_t* data, size_t size) {
  if (sequenceDeferred_) {
    sequenceDeferred_ = false;
    const uint32_t status = ApplyNewSize();
    if (status != kCoreOk) return status;
  }
  if (extensionAwaited_) {
    extensionAwaited_ = false;
    if (ConfirmsNewSize(code, data, size)) {
      trial_ = SizeTrial::kNew;
      return kCoreOk;
    }
  }
  if (trial_ == SizeTrial::kRows && (code == kPictureCode || code > kLastSliceCode)) {
    const uint32_t status = JudgeRows();
    if (status != kCoreOk) return status;
    if (sequenceDeferred_) {
      heldUnits_.emplace_back(code, std::vector<uint8_t>(data, data + size));
      return kCoreOk;
    }
  }
  if (trial_ == SizeTrial::kNew && (code == 0xB3 || code == 0xB7)) {
    trial_ = SizeTrial::kNone;  // no picture bore the new size out
    DropDamagedHeader();
  }
  if (code == 0xB3 && ChangesSize(data, size)) return OnSizeChange(data, size);
  if (code == kPictureCode) return ParsePictureHeader(data, size);
  if (code <= kLastSliceCode) return ParseSlice(code, data, size);
  switch (code) {
    case 0xB3:
      return ParseSequenceHeader(data, size);
    case 0xB5:
      return ParseExtension(data, size);
    case 0xB7:
      return OnSequenceEnd();
    case 0xB8:
      return ParseGroupOfPictures(data, size);
    default:
      return kCoreOk;  // user data and codes of other layers
  }
}

bool MpegDecoderCore::ShouldPause() const {
  if (!store_) return false;
  const int ready = store_->HasOutput();
  return storeKind_ != 0 || sequenceDeferred_ ? ready > 0 : ready >= kQueuePause;
}

// A start code is found at the byte after its 00 00 01, so while the last byte taken is not
// 01 no code can end before the next 01 that closes a 00 00 01: the scan jumps there, sixteen
// places a step, keeping in shift_ the bytes before it. A 01 at i or i + 1 may close a
// prefix begun before i: those go back to the byte loop, which has the earlier bytes.
size_t MpegDecoderCore::SkipToNextPrefix(const uint8_t* data, size_t i, size_t length) {
  if (length - i < 3 || data[i] == 1 || data[i + 1] == 1) return i;
  const auto at = [data](size_t k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
  };
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  size_t j = i + 2;  // where the 01 may be
  for (; j + 16 <= length; j += 16) {
    const __m128i zeros =
        _mm_and_si128(_mm_cmpeq_epi8(at(j - 2), zero), _mm_cmpeq_epi8(at(j - 1), zero));
    const int found = _mm_movemask_epi8(_mm_and_si128(zeros, _mm_cmpeq_epi8(at(j), one)));
    if (found != 0) {
      shift_ = 0;
      return j + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    }
  }
  for (; j < length; ++j) {
    if (data[j] == 1 && data[j - 1] == 0 && data[j - 2] == 0) {
      shift_ = 0;
      return j;
    }
  }
  // Three bytes: a 01 at the end must not pass for a prefix in the next input.
  shift_ = (static_cast<uint32_t>(data[length - 3]) << 16) |
           (static_cast<uint32_t>(data[length - 2]) << 8) | data[length - 1];
  return length;
}

uint32_t MpegDecoderCore::ParseInput(const uint8_t* data, uint32_t length, uint32_t* consumed) {
  *consumed = 0;
  if (store_) store_->Reclaim();  // the last picture handed out is decoded from again
  if (endOfData_) {
    *consumed = length;  // swallowed until the next reset
    return kCoreOk;
  }
  if (HoldsEndedSequence()) return kCoreOk;
  const uint32_t shiftAtStart = shift_;
  const size_t unitAtStart = unit_.size();
  int64_t unitStart = -1;  // where this input's last start code began, -1: none
  uint32_t status = kCoreOk;
  size_t i = 0, runStart = 0;
  while (i < length) {
    if ((shift_ & 0xFF) != 1) i = SkipToNextPrefix(data, i, length);
    if (i == length) break;
    shift_ = (shift_ << 8) | data[i++];
    if ((shift_ >> 8) != 1) continue;
    const int code = static_cast<int>(shift_ & 0xFF);
    shift_ = ~0u;
    if (pendingCode_ >= 0) status = FinishUnit(data + runStart, i - runStart);
    if (code == kPictureCode) pictureCodePosition_ = fedPosition_ + static_cast<int64_t>(i) - 4;
    pendingCode_ = code;
    unitStart = static_cast<int64_t>(i) - 4;
    runStart = i;
    if (status != kCoreOk || HoldsEndedSequence() || ShouldPause()) break;
  }
  if (i == length && pendingCode_ >= 0 && bufferingMode_ != 1) {
    // The unfinished unit goes back to the caller, to come again with more bytes.
    pendingCode_ = -1;
    unit_.clear();
    if (unitStart >= 0) {
      i = static_cast<size_t>(unitStart);
      shift_ = ~0u;
    } else {
      unit_.resize(unitAtStart);
      i = 0;
      shift_ = shiftAtStart;
    }
    *consumed = static_cast<uint32_t>(i);
    fedPosition_ += i;
    return kCoreNeedMoreData;
  }
  AppendToUnit(data + runStart, i - runStart);
  *consumed = static_cast<uint32_t>(i);
  fedPosition_ += i;
  return status;
}

uint32_t MpegDecoderCore::EndOfData(uint32_t flag) {
  if (flag == 0) return kCoreOk;
  if (store_) store_->Reclaim();
  if (!endOfData_ && pendingCode_ >= 0) DispatchUnit();
  pendingCode_ = -1;
  unit_.clear();
  extensionAwaited_ = false;  // a header at the very end: no picture of its size follows
  if (trial_ == SizeTrial::kNew) trial_ = SizeTrial::kNone;
  if (trial_ == SizeTrial::kRows) JudgeRows();
  endOfData_ = true;
  if (!store_) return kCoreOk;
  const uint32_t status = EndPicture();
  store_->SetEndOfData();
  return status;
}

// The end code releases the sequence's last picture at once; what follows it is decoded as a
// new sequence (joined streams, or an end code that damage made), and only the end of the
// input ends the stream.
uint32_t MpegDecoderCore::OnSequenceEnd() {
  const uint32_t status = EndPicture();
  if (store_) store_->SetEndOfData();
  sequenceEnded_ = true;
  return status;
}

// The ended sequence's pictures are taken before the next picture may enter the store.
bool MpegDecoderCore::HoldsEndedSequence() {
  if (!sequenceEnded_) return false;
  if (store_ && store_->HasOutput() > 0) return true;
  sequenceEnded_ = false;
  if (store_) store_->ClearEndOfData();
  return false;
}

uint32_t MpegDecoderCore::EndPicture() {
  current_ = forward_ = backward_ = nullptr;
  if (!store_) return kCoreOk;
  return store_->EndPicture() != kStoreOk ? kCoreRefused : kCoreOk;
}

uint32_t MpegDecoderCore::HasPicture(int* count) {
  *count = 0;
  if (!store_) return kCoreNoStore;
  *count = store_->HasOutput();
  return kCoreOk;
}

uint32_t MpegDecoderCore::GetPicture(const PictureDescriptor** descriptor, int64_t* number,
                                     uint32_t* last) {
  if (descriptor == nullptr || !store_) return kCoreNoStore;
  *descriptor = nullptr;
  const int ready = store_->HasOutput();
  if (ready == 0) return kCoreRefused;
  *last = endOfData_ && ready < 2 ? 1 : 0;
  const uint32_t status = store_->CopyOut(&output_, number);
  if (status != kStoreOk) return status;
  *descriptor = &output_;
  return kCoreOk;
}

uint32_t MpegDecoderCore::DetectStreamKind(const uint8_t* data, uint32_t length, uint32_t* kind) {
  Reset();
  uint32_t shift = ~0u;
  for (uint32_t i = 0; i < length; ++i) {
    shift = (shift << 8) | data[i];
    if ((shift >> 8) != 1) continue;
    const uint32_t code = shift & 0xFF;
    if (code == kPictureCode || code == 0xB5) {
      *kind = sequence_.streamKind = code == kPictureCode ? 1 : 2;
      return kCoreOk;
    }
  }
  return kCoreRefused;
}

uint32_t MpegDecoderCore::StartPictureBuffer() {
  if (!store_ || refused_) return kCoreRefused;
  bool skip = skipSlices_;
  const bool topFieldFirst =
      coding_.structure == 3 ? coding_.topFieldFirst != 0 : coding_.structure == 1;
  const int64_t number = pictureBase_ + picture_.temporalReference;
  if (store_->NewPicture(&current_, picture_.codingType, topFieldFirst, number, &skip) !=
      kStoreOk) {
    current_ = nullptr;
    return kCoreRefused;
  }
  newPicturePending_ = false;
  AttachTimeRecord();
  forward_ = store_->ForwardReference();
  backward_ = store_->BackwardReference();
  const int type = picture_.codingType;
  if (type == kBPicture && forward_ == nullptr && closedGop_) forward_ = backward_;
  if ((type == kPPicture || type == kBPicture) && forward_ == nullptr) skip = true;
  PictureDescriptor& head = current_->buffer->head();
  head.skipped = skip ? 1 : 0;
  head.progressiveFrame = coding_.progressiveFrame != 0 ? 1 : 0;
  head.repeatedFields = static_cast<uint8_t>(RepeatedFields());
  head.aspectRatioInformation = static_cast<uint16_t>(sequence_.aspectRatioInformation);
  skipSlices_ = skip;
  return kCoreOk;
}

// The fields repeat_first_field adds to a frame picture's two: a field in an interlaced
// sequence, one or two frames in a progressive one (two with top_field_first).
int MpegDecoderCore::RepeatedFields() const {
  if (sequence_.streamKind != 2 || fieldPicture() || coding_.repeatFirstField == 0) return 0;
  if (extension_.progressiveSequence == 0) return 1;
  return coding_.topFieldFirst != 0 ? 4 : 2;
}

void MpegDecoderCore::AttachTimeRecord() {
  const bool latest = pictureStart_ >= latestInputStart_;
  const PictureTimeRecord taken = latest ? latestTime_ : previousTime_;
  current_->buffer->head().time = HasTime(taken) ? taken : PictureTimeRecord{};
  if (latest) latestTime_ = PictureTimeRecord{};
  previousTime_ = PictureTimeRecord{};
}

uint32_t MpegDecoderCore::SetOutputOrder(bool decodeOrder) {
  Reset();
  if (decodeOrder != decodeOrder_) {
    decodeOrder_ = decodeOrder;
    if (store_ && storeConfigured_) {
      storeConfiguration_.decodeOrder = decodeOrder;
      store_->Configure(storeConfiguration_);
    }
  }
  return kCoreOk;
}

uint32_t MpegDecoderCore::SetBufferLayout(int extraLineBytes, int reservedBytes) {
  Reset();
  if (extraLineBytes != extraLineBytes_ || reservedBytes != reservedBytes_) {
    extraLineBytes_ = extraLineBytes;
    reservedBytes_ = reservedBytes;
    if (store_ && storeConfigured_) {
      storeConfiguration_.extraLineBytes = extraLineBytes;
      storeConfiguration_.reservedBytes = reservedBytes;
      store_->Configure(storeConfiguration_);
    }
  }
  return kCoreOk;
}

uint32_t MpegDecoderCore::SetFrameStoreKind(int kind) {
  Reset();
  uint32_t status = kCoreOk;
  if (kind != storeKind_ && store_) {
    store_.reset();
    storeConfigured_ = false;
    status = kCoreRefused;
  }
  storeKind_ = kind;
  return status;
}

void MpegDecoderCore::SetPictureAdjust(int brightness, int contrast) {
  brightness_ = brightness;
  contrast_ = contrast;
  if (store_) store_->SetPictureAdjust(brightness, contrast);
}

void MpegDecoderCore::GetPictureAdjust(int* brightness, int* contrast) const {
  *brightness = brightness_;
  *contrast = contrast_;
}

}  // namespace kalem
