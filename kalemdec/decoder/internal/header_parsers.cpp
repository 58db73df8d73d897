// Sequence, group of pictures, picture and extension headers, and the set-up each one
// completes: sizes, matrices, the frame store, and the per-picture decisions.
#include <algorithm>
#include <iterator>
#include <utility>

#include "kalemdec/decoder/internal/decoder_core.h"
#include "kalemdec/decoder/internal/scan_tables.h"
#include "kalemdec/decoder/internal/unit_header_bits.h"

namespace kalem {
namespace {

void ReadMatrix(UnitHeaderBits& bits, uint32_t* matrix) {
  for (int i = 0; i < 64; ++i) matrix[i] = bits.Get(8);
}

// Whether profile_and_level_indication allows the size and chroma format: the largest picture
// of the high, high 1440, main and low levels; 4:2:2 in the high profile only. Escaped
// indications (4:2:2 and multi-view profiles) are not held to a limit here.
bool ProfileAndLevelAllow(uint32_t indication, uint32_t width, uint32_t height, uint32_t chroma) {
  if ((indication & 0x80) != 0) return true;
  if (chroma == static_cast<uint32_t>(kChroma422) && (indication >> 4) != 1) return false;
  switch (indication & 0x0F) {
    case 4:
      return width <= 1920 && height <= 1152;
    case 6:
      return width <= 1440 && height <= 1152;
    case 8:
      return width <= 720 && height <= 576;
    case 10:
      return width <= 352 && height <= 288;
    default:
      return false;  // a reserved level
  }
}

// Whether a sequence header's size keeps to the constrained parameters of MPEG-1: at most
// 768x576, 396 macroblocks, and 396 macroblocks at 25 pictures a second.
bool WithinConstrainedParameters(const SequenceHeaderInfo& s) {
  static constexpr uint32_t kRates[9][2] = {{0, 1},  {24000, 1001}, {24, 1},
                                            {25, 1}, {30000, 1001}, {30, 1},
                                            {50, 1}, {60000, 1001}, {60, 1}};
  const uint64_t macroblocks =
      uint64_t{(s.horizontalSizeValue + 15) / 16} * ((s.verticalSizeValue + 15) / 16);
  if (s.horizontalSizeValue > 768 || s.verticalSizeValue > 576 || macroblocks > 396) return false;
  if (s.frameRateCode == 0 || s.frameRateCode > 8) return true;  // no rate to hold it to
  return macroblocks * kRates[s.frameRateCode][0] <= 396 * 25 * kRates[s.frameRateCode][1];
}

// A sequence header's fields; false when the unit is cut short or announces no picture.
bool ReadSequenceHeader(const uint8_t* data, size_t size, SequenceHeaderInfo* s) {
  UnitHeaderBits bits(data, size);
  s->horizontalSizeValue = bits.Get(12);
  s->verticalSizeValue = bits.Get(12);
  s->aspectRatioInformation = bits.Get(4);
  s->frameRateCode = bits.Get(4);
  s->bitRateValue = bits.Get(18);
  bits.Get(1);  // marker
  s->vbvBufferSizeValue = bits.Get(10);
  s->constrainedParametersFlag = bits.Get(1);
  s->loadIntraQuantiserMatrix = bits.Get(1);
  if (s->loadIntraQuantiserMatrix) ReadMatrix(bits, s->intraQuantiserMatrix);
  s->loadNonIntraQuantiserMatrix = bits.Get(1);
  if (s->loadNonIntraQuantiserMatrix) ReadMatrix(bits, s->nonIntraQuantiserMatrix);
  return bits.complete() && s->horizontalSizeValue != 0 && s->verticalSizeValue != 0;
}

// A sequence extension's fields (the unit begins with the extension's identifier); false
// when the unit is another extension or cut short.
bool ReadSequenceExtension(const uint8_t* data, size_t size, SequenceExtensionInfo* e) {
  UnitHeaderBits bits(data, size);
  if (bits.Get(4) != 1) return false;
  e->profileAndLevelIndication = bits.Get(8);
  e->progressiveSequence = bits.Get(1);
  e->chromaFormat = bits.Get(2);
  e->horizontalSizeExtension = bits.Get(2);
  e->verticalSizeExtension = bits.Get(2);
  e->bitRateExtension = bits.Get(12);
  e->markerBit = bits.Get(1);
  e->vbvBufferSizeExtension = bits.Get(8);
  e->lowDelay = bits.Get(1);
  e->frameRateExtensionN = bits.Get(2);
  e->frameRateExtensionD = bits.Get(5);
  return bits.complete();
}

}  // namespace

void MpegDecoderCore::SetMatrix(const uint8_t* matrix, bool intra) {
  uint8_t* current = intra ? intraMatrix_ : nonIntraMatrix_;
  if (std::equal(matrix, matrix + 64, current)) return;
  std::copy(matrix, matrix + 64, current);
  weights_.Build(current, intra);
  SetQuantiser(mb_.quantiserCode);
}

void MpegDecoderCore::LoadMatrices(const uint32_t* intra, const uint32_t* nonIntra) {
  uint8_t matrix[64];
  for (int i = 0; i < 64; ++i) {
    // A zero weight is forbidden; read as 1 it keeps the transform's input sane.
    matrix[i] =
        intra ? static_cast<uint8_t>(std::max<uint32_t>(intra[i], 1)) : kDefaultIntraMatrix[i];
  }
  SetMatrix(matrix, true);
  for (int i = 0; i < 64; ++i) {
    matrix[i] = nonIntra ? static_cast<uint8_t>(std::max<uint32_t>(nonIntra[i], 1)) : 16;
  }
  SetMatrix(matrix, false);
}

namespace {
// Macroblock rows of a picture `height` lines high; an interlaced MPEG-2 sequence's in pairs.
int MacroblockRows(uint32_t height, bool progressive) {
  const int lines = static_cast<int>(height);
  return progressive ? (lines + 15) / 16 : 2 * ((lines + 31) / 32);
}
}  // namespace

void MpegDecoderCore::UpdateSizes() {
  const bool mpeg2 = sequence_.streamKind == 2;
  sequence_.horizontalSize =
      sequence_.horizontalSizeValue + (mpeg2 ? extension_.horizontalSizeExtension << 12 : 0);
  sequence_.verticalSize =
      sequence_.verticalSizeValue + (mpeg2 ? extension_.verticalSizeExtension << 12 : 0);
  const int width = static_cast<int>(sequence_.horizontalSize);
  mbColumns_ = (width + 15) / 16;
  mbRows_ = MacroblockRows(sequence_.verticalSize, !mpeg2 || extension_.progressiveSequence);
}

uint32_t MpegDecoderCore::ConfigureStore() {
  const int64_t width = sequence_.horizontalSize, height = sequence_.verticalSize;
  const int chroma = chromaFormat();
  refused_ = width == 0 || height == 0 || width * height > kMaxPictureSamples ||
             (chroma != kChroma420 && chroma != kChroma422);
  if (refused_) return kCoreRefused;
  if (!store_) {
    store_ = storeKind_ != 0 ? MakeFrameStore(level_) : MakePictureQueueStore(level_);
    store_->SetPictureAdjust(brightness_, contrast_);
    storeConfigured_ = false;
  }
  const StoreConfiguration wanted{
      chroma,          static_cast<int>(width), static_cast<int>(height),
      extraLineBytes_, reservedBytes_,          decodeOrder_};
  const StoreConfiguration& c = storeConfiguration_;
  if (storeConfigured_ && c.chromaFormat == wanted.chromaFormat && c.width == wanted.width &&
      c.verticalSize == wanted.verticalSize) {
    return kCoreOk;
  }
  storeConfiguration_ = wanted;
  // Units cut between inputs gather in unit_: room for two bytes a sample (a picture coded far
  // above any real rate) keeps its buffer from growing while pictures are decoded. It is taken
  // when the next unit starts, since this header may itself be read from unit_.
  unitReserve_ = std::min(kMaxUnitBytes, static_cast<size_t>(2 * width * height));
  current_ = forward_ = backward_ = nullptr;
  storeConfigured_ = store_->Configure(wanted) == kStoreOk;
  refused_ = !storeConfigured_;
  return storeConfigured_ ? kCoreOk : kCoreRefused;
}

uint32_t MpegDecoderCore::ParseSequenceHeader(const uint8_t* data, size_t size) {
  SequenceHeaderInfo s = sequence_;
  // A damaged header is dropped before it touches the sequence, so the next good one goes on
  // with the store as it is.
  if (!ReadSequenceHeader(data, size, &s)) return DropDamagedHeader();
  sequence_ = s;
  UpdateSizes();
  LoadMatrices(s.loadIntraQuantiserMatrix ? s.intraQuantiserMatrix : nullptr,
               s.loadNonIntraQuantiserMatrix ? s.nonIntraQuantiserMatrix : nullptr);
  firstFieldPending_ = false;
  const uint32_t ended = EndPicture();
  const uint32_t configured = ConfigureStore();
  return ended != kCoreOk ? ended : configured;
}

uint32_t MpegDecoderCore::ParseGroupOfPictures(const uint8_t* data, size_t size) {
  UnitHeaderBits bits(data, size);
  bits.Get(25);  // drop_frame_flag, time code and its marker
  const uint32_t closed = bits.Get(1);
  bits.Get(1);  // broken_link
  if (!bits.complete()) return kCoreRefused;
  closedGop_ = closed != 0;
  pictureBase_ += picturesSinceGop_;
  picturesSinceGop_ = 0;
  firstFieldPending_ = false;
  return EndPicture();
}

uint32_t MpegDecoderCore::ParsePictureHeader(const uint8_t* data, size_t size) {
  UnitHeaderBits bits(data, size);
  PictureHeader p = picture_;
  p.temporalReference = static_cast<int>(bits.Get(10));
  p.codingType = static_cast<int>(bits.Get(3));
  p.vbvDelay = static_cast<int>(bits.Get(16));
  for (int s = 0; s < 2; ++s) {
    if (p.codingType != kPPicture + s && p.codingType != kBPicture) continue;
    if (s == 0 || p.codingType == kBPicture) {
      p.fullPel[s] = static_cast<int>(bits.Get(1));
      p.fCode[s] = static_cast<int>(bits.Get(3));
    }
  }
  if (!bits.complete()) return kCoreRefused;
  picture_ = p;
  pictureStart_ = pictureCodePosition_;
  spatialPicture_ = false;
  if (sequence_.streamKind != 1) return kCoreOk;  // the coding extension completes it
  coding_ = CodingExtension{};
  dcShift_ = 3;
  SelectBlockCoding();
  return BeginPicture();
}

void MpegDecoderCore::SelectBlockCoding() {
  const VlcTables& t = DecoderTables();
  const bool b15 = sequence_.streamKind == 2 && coding_.intraVlcFormat != 0;
  blockCoding_.intraTable = b15 ? &t.b15Intra : &t.b14Intra;
  blockCoding_.mpeg1 = sequence_.streamKind == 1;
}

uint32_t MpegDecoderCore::ParseExtension(const uint8_t* data, size_t size) {
  UnitHeaderBits bits(data, size);
  const uint32_t id = bits.Get(4);
  if (id == 1) {
    SequenceExtensionInfo e;
    if (!ReadSequenceExtension(data, size, &e) || DamagesSequence(e)) return DropDamagedHeader();
    extension_ = e;
    extensionSeen_ = true;
    return OnSequenceExtension();
  }
  if (id == 2) {
    SequenceDisplayInfo d = display_;
    d.videoFormat = bits.Get(3);
    d.colourDescription = bits.Get(1);
    if (d.colourDescription) {
      d.colourPrimaries = bits.Get(8);
      d.transferCharacteristics = bits.Get(8);
      d.matrixCoefficients = bits.Get(8);
    }
    d.displayHorizontalSize = bits.Get(14);
    bits.Get(1);
    d.displayVerticalSize = bits.Get(14);
    if (bits.complete()) display_ = d;
    return kCoreOk;
  }
  if (id == 3) {
    uint32_t intra[64], nonIntra[64];
    const bool loadIntra = bits.Get(1) != 0;
    if (loadIntra) ReadMatrix(bits, intra);
    const bool loadNonIntra = bits.Get(1) != 0;
    if (loadNonIntra) ReadMatrix(bits, nonIntra);
    if (!bits.complete()) return kCoreRefused;
    uint8_t matrix[64];
    for (int k = 0; k < 2; ++k) {
      if (!(k == 0 ? loadIntra : loadNonIntra)) continue;
      const uint32_t* loaded = k == 0 ? intra : nonIntra;
      for (int i = 0; i < 64; ++i)
        matrix[i] = static_cast<uint8_t>(std::max<uint32_t>(loaded[i], 1));
      SetMatrix(matrix, k == 0);
    }
    return kCoreOk;
  }
  if (id == 5) {
    scalableSeen_ = true;
    scalableMode_ = static_cast<int>(bits.Get(2));
    return kCoreOk;
  }
  if (id == 8) {
    CodingExtension c;
    for (auto& direction : c.fCode) {
      for (int& f : direction) f = static_cast<int>(bits.Get(4));
    }
    c.intraDcPrecision = static_cast<int>(bits.Get(2));
    c.structure = static_cast<int>(bits.Get(2));
    c.topFieldFirst = static_cast<int>(bits.Get(1));
    c.framePredFrameDct = static_cast<int>(bits.Get(1));
    c.concealmentVectors = static_cast<int>(bits.Get(1));
    c.qScaleType = static_cast<int>(bits.Get(1));
    c.intraVlcFormat = static_cast<int>(bits.Get(1));
    c.alternateScan = static_cast<int>(bits.Get(1));
    c.repeatFirstField = static_cast<int>(bits.Get(1));
    bits.Get(1);  // chroma_420_type
    c.progressiveFrame = static_cast<int>(bits.Get(1));
    if (!bits.complete()) return kCoreRefused;
    coding_ = c;
    return OnPictureCodingExtension();
  }
  if (id == 9) spatialPicture_ = true;
  return kCoreOk;
}

// A damaged sequence header or extension is left out and decoding goes on with the sequence
// in use: reported as a refusal it would end the input sample, and a filter upstream may stop
// sending on it. A store ended for the size the header announced takes pictures again.
uint32_t MpegDecoderCore::DropDamagedHeader() {
  ++damagedHeaders_;
  if (store_ && !sequenceEnded_) store_->ClearEndOfData();
  return kCoreOk;
}

// A sequence extension that would change the sequence in use to a size or chroma format its
// own profile and level forbid, or to a reserved chroma format, is damage (one bad byte makes
// 720x576 read as 8912x576): it is left out and the sequence in use goes on. An extension
// that changes nothing is taken as it is, so a stream that declares too low a level from its
// start still decodes; the first one is judged when the store is configured.
bool MpegDecoderCore::DamagesSequence(const SequenceExtensionInfo& e) const {
  if (!extensionSeen_) return false;
  if (e.chromaFormat == 0) return true;
  const uint32_t width = sequence_.horizontalSizeValue + (e.horizontalSizeExtension << 12);
  const uint32_t height = sequence_.verticalSizeValue + (e.verticalSizeExtension << 12);
  const bool changes = width != sequence_.horizontalSize || height != sequence_.verticalSize ||
                       e.chromaFormat != extension_.chromaFormat;
  return changes &&
         !ProfileAndLevelAllow(e.profileAndLevelIndication, width, height, e.chromaFormat);
}

// The unit after a sequence header of another size in an MPEG-2 stream: the sequence
// extension whose profile and level allow the new size confirms it; anything else leaves
// the header out as damage, and the unit goes on as usual.
bool MpegDecoderCore::ConfirmsNewSize(int code, const uint8_t* data, size_t size) {
  SequenceExtensionInfo e;
  if (code != 0xB5 || !ReadSequenceExtension(data, size, &e) || !NewSizeFits(&e)) {
    DropDamagedHeader();
    return false;
  }
  deferredExtension_.assign(data, data + size);
  return true;
}

// Whether the sequence header of another size held in deferredSequence_ announces a size
// its stream allows: with its sequence extension, the extension's profile and level; in
// MPEG-1, the constrained parameters when the header claims them. A stream of a higher level
// declares it in the extension that comes with its first header.
bool MpegDecoderCore::NewSizeFits(const SequenceExtensionInfo* extension) const {
  SequenceHeaderInfo s;
  if (!ReadSequenceHeader(deferredSequence_.data(), deferredSequence_.size(), &s)) return false;
  if (extension == nullptr)
    return s.constrainedParametersFlag == 0 || WithinConstrainedParameters(s);
  const SequenceExtensionInfo& e = *extension;
  return e.chromaFormat != 0 &&
         ProfileAndLevelAllow(
             e.profileAndLevelIndication, s.horizontalSizeValue + (e.horizontalSizeExtension << 12),
             s.verticalSizeValue + (e.verticalSizeExtension << 12), e.chromaFormat);
}

// A size the slices do not bear out is damage. An MPEG-2 slice lies within one macroblock
// row, so the first slice after a size tells its width: a new size is left out when that
// slice overruns its row, or fills the row in use and not the new one; a slice shorter than
// both rows (several to a row) leaves the judgement to the level. The stream's first size,
// with no other to go on with, is judged on its whole first picture (HoldFirstPicture). A
// new size of other rows waits for the rows its first picture's slices reach.
uint32_t MpegDecoderCore::JudgeSize(int code, const uint8_t* data, size_t size) {
  const SizeTrial trial = trial_;
  trial_ = SizeTrial::kNone;
  if (trial == SizeTrial::kFirst) {
    HoldFirstPicture();
    return kCoreOk;
  }
  const int columns = SliceColumns(code, data, size);
  SequenceHeaderInfo s;
  SequenceExtensionInfo e;
  ReadSequenceHeader(deferredSequence_.data(), deferredSequence_.size(), &s);
  ReadSequenceExtension(deferredExtension_.data(), deferredExtension_.size(), &e);
  const int wanted =
      static_cast<int>((s.horizontalSizeValue + (e.horizontalSizeExtension << 12) + 15) / 16);
  const bool borneOut =
      columns == 0 || columns == wanted || (columns != mbColumns_ && columns <= wanted);
  if (!borneOut) return DropDamagedHeader();
  newRows_ = MacroblockRows(s.verticalSizeValue + (e.verticalSizeExtension << 12),
                            e.progressiveSequence != 0);
  if (newRows_ != mbRows_) {
    trial_ = SizeTrial::kRows;
    rowsReached_ = 0;
    heldBytes_ = 0;
    firstRows_ = false;
    return kCoreOk;
  }
  const uint32_t status = BeginNewSize();
  if (status == kCoreOk && sequenceDeferred_)
    heldUnits_.emplace_back(code, std::vector<uint8_t>(data, data + size));
  return status;
}

// The slices of a new size's first picture wait, in order, for the rows they reach; a
// picture that holds too many bytes to wait is judged where it stands.
uint32_t MpegDecoderCore::HoldSlice(int code, const uint8_t* data, size_t size) {
  heldUnits_.emplace_back(code, std::vector<uint8_t>(data, data + size));
  heldBytes_ += size;
  rowsReached_ = std::max(rowsReached_, code);  // a slice's code is its row, counted from 1
  return heldBytes_ > kMaxUnitBytes ? JudgeRows() : kCoreOk;
}

// The rows a new size's first picture reaches bear its height out as its first slice bears
// out the width: a size whose rows the slices overrun, or whose rows they fall short of
// while they fill the rows in use (one damaged height byte), is left out; slices short of
// both leave the level's judgement standing. The held slices go on at the size judged.
uint32_t MpegDecoderCore::JudgeRows() {
  trial_ = SizeTrial::kNone;
  const int field = fieldPicture() ? 2 : 1;
  if (std::exchange(firstRows_, false)) {
    const uint32_t status = JudgeFirstSize(field);
    return status != kCoreOk ? status : ReplayHeldUnits();
  }
  const int wanted = newRows_ / field, inUse = mbRows_ / field;
  const bool borneOut = rowsReached_ == wanted || (rowsReached_ < wanted && rowsReached_ != inUse);
  const uint32_t status = borneOut ? BeginNewSize() : DropDamagedHeader();
  if (status != kCoreOk || sequenceDeferred_) return status;
  return borneOut ? kCoreOk : ReplayHeldUnits();
}

// The first header's size stands unless the slices of the first picture bear out another:
// its width, unless most of them overrun it to one width (a header whose width byte is
// damaged, every row running to the real width); the slices of a damaged picture run past
// their rows to any width and never set it. Once the slices left cannot change the outcome,
// they are not read: each is a second decode of its macroblocks.
uint32_t MpegDecoderCore::JudgeFirstSize(int field) {
  std::vector<bool> rows(kLastSliceCode + 2, false);  // by slice code
  int slices = 0;
  for (const auto& unit : heldUnits_) {
    if (unit.first < 1 || unit.first > kLastSliceCode) continue;
    rows[unit.first] = true;
    ++slices;
  }
  std::vector<std::pair<int, int>> overruns;  // columns reached past the width, and slices
  int most = 0, left = slices, columns = mbColumns_;
  for (const auto& [code, bytes] : heldUnits_) {
    if (code < 1 || code > kLastSliceCode) continue;
    if (2 * (most + left) <= slices || 2 * most > slices) break;
    --left;
    const int reached = SliceColumns(code, bytes.data(), bytes.size());
    if (reached <= mbColumns_) continue;
    auto overrun = std::find_if(overruns.begin(), overruns.end(),
                                [reached](const auto& o) { return o.first == reached; });
    if (overrun == overruns.end()) overrun = overruns.insert(overruns.end(), {reached, 0});
    if (++overrun->second > most) {
      most = overrun->second;
      columns = reached;
    }
  }
  if (most < 2 || 2 * most <= slices) columns = mbColumns_;
  int stated = mbRows_ / field, reached = stated;
  while (reached <= kLastSliceCode && rows[reached + 1]) ++reached;
  if (reached < stated + 2) reached = stated;
  if (columns == mbColumns_ && reached == stated) return kCoreOk;
  const int64_t width = columns == mbColumns_ ? sequence_.horizontalSize : int64_t{16} * columns;
  const int64_t height = reached == stated ? sequence_.verticalSize : int64_t{16} * reached * field;
  return TakeSlicesSize(width, height);
}

uint32_t MpegDecoderCore::TakeSlicesSize(int64_t width, int64_t height) {
  if (width * height > kMaxPictureSamples) return kCoreOk;
  ++damagedHeaders_;
  sequence_.horizontalSizeValue = static_cast<uint32_t>(width & 0xFFF);
  extension_.horizontalSizeExtension = static_cast<uint32_t>(width >> 12);
  sequence_.verticalSizeValue = static_cast<uint32_t>(height & 0xFFF);
  extension_.verticalSizeExtension = static_cast<uint32_t>(height >> 12);
  UpdateSizes();
  return ConfigureStore();
}

// The stream's first picture waits for the rows its slices reach, as a new size's does: the
// first header, with no other size to go on with, takes the height they overrun it to.
void MpegDecoderCore::HoldFirstPicture() {
  trial_ = SizeTrial::kRows;
  rowsReached_ = 0;
  heldBytes_ = 0;
  firstRows_ = true;
  newRows_ = mbRows_;
}

uint32_t MpegDecoderCore::OnSequenceExtension() {
  sequence_.streamKind = 2;
  if (!sizeTried_) {
    sizeTried_ = true;
    trial_ = SizeTrial::kFirst;
  }
  UpdateSizes();
  return ConfigureStore();
}

uint32_t MpegDecoderCore::OnPictureCodingExtension() {
  // Structure 0 is reserved: the picture is read as a frame.
  if (coding_.structure == 0) coding_.structure = 3;
  dcShift_ = 3 - coding_.intraDcPrecision;
  SelectBlockCoding();
  return BeginPicture();
}

uint32_t MpegDecoderCore::BeginPicture() {
  if (!store_ || refused_ || !storeConfigured_) return kCoreRefused;
  const int type = picture_.codingType;
  const int structure = coding_.structure;
  const bool field = structure != 3;
  // Fields pair by parity: a field of the other parity after a first field completes its
  // frame, whatever the temporal references say.
  secondField_ = field && firstFieldPending_ && firstFieldStructure_ != structure;
  firstFieldPending_ = field && !secondField_;
  firstFieldStructure_ = structure;
  if (type == kIPicture && !secondField_) waitingForI_ = false;
  const bool skip = waitingForI_ || (pictureTypes_ == 1 && type == kBPicture) ||
                    (pictureTypes_ == 2 && type != kIPicture);
  if (!secondField_) ++picturesSinceGop_;
  for (int s = 0; s < 2; ++s) {
    for (int t = 0; t < 2; ++t) {
      fCode_[s][t] = sequence_.streamKind == 1 ? picture_.fCode[s] : coding_.fCode[s][t];
    }
  }
  if (!secondField_) {
    const uint32_t status = EndPicture();
    newPicturePending_ = true;
    skipSlices_ = skip;
    return status;
  }
  if (current_ == nullptr) {
    skipSlices_ = true;  // the first field never got a picture
    return kCoreOk;
  }
  store_->SetCodingType(type);
  forward_ = store_->ForwardReference();
  backward_ = store_->BackwardReference();
  if (type == kBPicture && forward_ == nullptr && closedGop_) forward_ = backward_;
  skipSlices_ = skip || current_->buffer->head().skipped != 0;
  return kCoreOk;
}

}  // namespace kalem
