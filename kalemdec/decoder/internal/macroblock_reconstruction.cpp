// Macroblock placement, prediction from the reference pictures straight into the current
// picture, and the residuals added in place; skipped macroblocks are predicted only.

#include <algorithm>
#include <array>

#include "kalemdec/decoder/internal/decoder_core.h"

namespace kalem {
namespace {

// x // 2 of ISO/IEC 13818-2: halves rounded away from zero.
int HalfAway(int v) { return (v + (v > 0 ? 1 : 0)) >> 1; }

// The coded block pattern in block order, bit b for block b: the pattern holds blocks 0..5 in
// bits 5..0, and blocks 6 and 7 in bits 9 and 8. The loop then visits only the coded blocks.
int CodedBlocks(int pattern) {
  static constexpr auto kReversed = [] {
    std::array<uint8_t, 64> r{};
    for (int v = 0; v < 64; ++v) {
      for (int bit = 0; bit < 6; ++bit) r[v] |= static_cast<uint8_t>(((v >> bit) & 1) << (5 - bit));
    }
    return r;
  }();
  return kReversed[pattern & 63] | ((pattern >> 3) & 0x40) | ((pattern >> 1) & 0x80);
}

// Asks for the lines of the current picture that the macroblocks after this one will write
// (a cache line on): the picture was last written several pictures ago and has left the
// caches, and the writes would otherwise wait for each line in turn.
void PrefetchAhead(const BlockAddresses& place) {
  for (int row = 0; row < 8; ++row) {
    const int luma = row * place.lumaStep() + 64, chroma = row * place.chromaStep() + 64;
    __builtin_prefetch(place.block[0] + luma, 1);
    __builtin_prefetch(place.block[2] + luma, 1);
    __builtin_prefetch(place.block[kCbBlock] + chroma, 1);
    __builtin_prefetch(place.block[kCrBlock] + chroma, 1);
  }
}

}  // namespace

const PictureBuffer* MpegDecoderCore::FieldReference(int s, int field) const {
  if (s == 1) return backward_ != nullptr ? backward_->buffer : nullptr;
  const int parity = coding_.structure == 2 ? 1 : 0;
  // The second field of a P frame predicts the other parity from its own first field.
  if (secondField_ && picture_.codingType == kPPicture && field != parity) return current_->buffer;
  return forward_ != nullptr ? forward_->buffer : nullptr;
}

bool MpegDecoderCore::Predict() {
  if (mb_.dualPrime) return PredictDualPrime();
  return fieldPicture() ? PredictFieldMacroblock() : PredictFrameMacroblock();
}

bool MpegDecoderCore::PredictFrameMacroblock() {
  const int scale = sequence_.streamKind == 1 ? 1 : 0;  // MPEG-1 full-sample vectors double
  bool averaging = false;
  for (int s = 0; s < 2; ++s) {
    const bool used = s == 0 ? mb_.forward || !mb_.backward : mb_.backward;
    if (!used) continue;
    const PictureEntry* reference = s == 0 ? forward_ : backward_;
    if (reference == nullptr) return false;
    const bool still = !mb_.forward && !mb_.backward;  // P macroblock without motion
    const int shift = scale * picture_.fullPel[s];
    if (still || mb_.motionType == kFrameMotion) {
      const Prediction p{mb_.x,
                         mb_.y,
                         still ? 0 : mb_.pmv[0][s][0] << shift,
                         still ? 0 : mb_.pmv[0][s][1] << shift,
                         averaging,
                         &place_};
      reference->buffer->PredictFrame(p);
    } else {
      for (int r = 0; r < 2; ++r) {
        const Prediction p{mb_.x, mb_.y, mb_.pmv[r][s][0], mb_.pmv[r][s][1], averaging, &place_};
        reference->buffer->PredictFieldInFrame(p, r == 0, mb_.fieldSelect[r][s]);
      }
    }
    averaging = true;
  }
  return true;
}

bool MpegDecoderCore::PredictFieldMacroblock() {
  bool averaging = false;
  for (int s = 0; s < 2; ++s) {
    const bool used = s == 0 ? mb_.forward || !mb_.backward : mb_.backward;
    if (!used) continue;
    const bool still = !mb_.forward && !mb_.backward;
    const int halves = mb_.motionType == k16x8Motion ? 2 : 1;
    for (int r = 0; r < halves; ++r) {
      const int field = mb_.fieldSelect[r][s];
      const PictureBuffer* reference = FieldReference(s, field);
      if (reference == nullptr) return false;
      const Prediction p{
          mb_.x,     mb_.y + 16 * r, still ? 0 : mb_.pmv[r][s][0], still ? 0 : mb_.pmv[r][s][1],
          averaging, &place_};
      if (halves == 2) {
        reference->PredictField16x8(p, r == 0, field);
      } else {
        reference->PredictField(p, field);
      }
    }
    averaging = true;
  }
  return true;
}

bool MpegDecoderCore::PredictDualPrime() {
  if (forward_ == nullptr) return false;
  const int x = mb_.pmv[0][0][0], y = mb_.pmv[0][0][1] >> 1;  // field units
  const int dx = mb_.dmvector[0], dy = mb_.dmvector[1];
  if (fieldPicture()) {
    const int parity = coding_.structure == 2 ? 1 : 0;
    const PictureBuffer* opposite = FieldReference(0, 1 - parity);
    if (opposite == nullptr) return false;
    forward_->buffer->PredictField({mb_.x, mb_.y, x, 2 * y, false, &place_}, parity);
    const int e = parity == 0 ? -1 : 1;
    const Prediction derived{mb_.x, mb_.y,  HalfAway(x) + dx, 2 * (HalfAway(y) + dy + e),
                             true,  &place_};
    opposite->PredictField(derived, 1 - parity);
    return true;
  }
  const int topM = coding_.topFieldFirst ? 1 : 3, bottomM = 4 - topM;
  const Prediction same{mb_.x, mb_.y, x, 2 * y, false, &place_};
  const Prediction fromBottom{
      mb_.x, mb_.y, HalfAway(topM * x) + dx, 2 * (HalfAway(topM * y) + dy - 1), true, &place_};
  const Prediction fromTop{
      mb_.x, mb_.y,  HalfAway(bottomM * x) + dx, 2 * (HalfAway(bottomM * y) + dy + 1),
      true,  &place_};
  const PictureBuffer* f = forward_->buffer;
  f->PredictFieldInFrame(same, true, 0);
  f->PredictFieldInFrame(fromBottom, true, 1);
  f->PredictFieldInFrame(same, false, 1);
  f->PredictFieldInFrame(fromTop, false, 0);
  return true;
}

// Where skipped macroblocks repeat a reference's area as it is (in a frame picture: always in
// a P picture, in a B picture after a macroblock predicted from one side with no motion): that
// reference, copied from without the kernels; else null.
const PictureBuffer* MpegDecoderCore::StillSource() const {
  if (fieldPicture()) return nullptr;
  const bool fromP = picture_.codingType == kPPicture;
  if (!fromP && mb_.forward == mb_.backward) return nullptr;
  const int s = mb_.forward ? 0 : 1;
  if (!fromP && (mb_.pmv[0][s][0] != 0 || mb_.pmv[0][s][1] != 0)) return nullptr;
  const PictureEntry* reference = s == 0 ? forward_ : backward_;
  return reference != nullptr ? reference->buffer : nullptr;
}

bool MpegDecoderCore::SkipMacroblocks(int count) {
  if (picture_.codingType == kPPicture) {
    for (auto& r : mb_.pmv)
      for (auto& s : r) s[0] = s[1] = 0;
    mb_.forward = true;
    mb_.backward = false;
  } else if (!mb_.forward && !mb_.backward) {
    return false;  // a B macroblock cannot be skipped after an intra one
  }
  mb_.intra = false;
  mb_.vectorCount = 1;
  mb_.dualPrime = false;
  mb_.motionType = fieldPicture() ? kFieldMotion : kFrameMotion;
  mb_.fieldFormat = fieldPicture();
  const int parity = coding_.structure == 2 ? 1 : 0;
  mb_.fieldSelect[0][0] = mb_.fieldSelect[0][1] = parity;
  mb_.codedBlockPattern = 0;
  mb_.dctType = 0;
  if (measuring_) return true;
  const int end = (fieldPicture() ? mbRows_ / 2 : mbRows_) * mbColumns_;
  const int first = mb_.address + 1, last = std::min(first + count, end);
  if (const PictureBuffer* source = StillSource()) {
    for (int address = first; address < last;) {
      const int column = address % mbColumns_;
      const int run = std::min(last - address, mbColumns_ - column);
      source->CopyMacroblocks(16 * column, 16 * (address / mbColumns_), run, current_->buffer);
      address += run;
    }
  } else {
    for (int address = first; address < last; ++address) {
      mb_.x = 16 * (address % mbColumns_);
      mb_.y = (fieldPicture() ? 32 : 16) * (address / mbColumns_);
      current_->buffer->GetBlockAddresses(mb_.x, mb_.y, coding_.structure, 0, &place_);
      if (!Predict()) return false;
    }
  }
  if (last < first + count) return false;
  for (int& p : dcPredictor_) p = 1024;
  return true;
}

bool MpegDecoderCore::PlaceMacroblock(SliceBits& bits, int increment) {
  mb_.address += increment;
  if (measuring_)
    return mb_.intra ? ReconstructIntra(bits, place_) : ReconstructInter(bits, place_);
  const int rows = fieldPicture() ? mbRows_ / 2 : mbRows_;
  if (mb_.address < 0 || mb_.address >= rows * mbColumns_) return false;
  mb_.x = 16 * (mb_.address % mbColumns_);
  // An interlaced sequence codes its rows in pairs: the last coded row may lie wholly below
  // the picture and is decoded all the same, as later pictures predict from it.
  mb_.y = (fieldPicture() ? 32 : 16) * (mb_.address / mbColumns_);
  current_->buffer->GetBlockAddresses(mb_.x, mb_.y, coding_.structure, 0, &place_);
  PrefetchAhead(place_);
  // Field DCT blocks of a frame macroblock lie on alternate lines; all others as predicted.
  BlockAddresses fieldLines;
  const bool fieldDct = mb_.dctType != 0 && !fieldPicture();
  if (fieldDct) current_->buffer->GetBlockAddresses(mb_.x, mb_.y, 3, 1, &fieldLines);
  const BlockAddresses& out = fieldDct ? fieldLines : place_;
  if (mb_.intra) return ReconstructIntra(bits, out);
  for (int& p : dcPredictor_) p = 1024;
  return Predict() && ReconstructInter(bits, out);
}

// Inlined: a call per block costs as much as the dispatch it makes.
[[gnu::always_inline]] inline void MpegDecoderCore::WriteBlock(const PendingBlock& pending,
                                                               bool intra,
                                                               const BlockAddresses& out) {
  const int b = pending.block;
  if (b < 0 || measuring_) return;
  uint8_t* dst = out.block[b];
  const int step = out.StepOf(b);
  const int16_t* block = coefficients_ + 64 * b;
  if (pending.dcOnly) {
    const bool lastOne = DcTakesMismatch(blockCoding_, block[0]);
    (intra ? blocks_.dcPut : blocks_.dcAdd)(block[0], lastOne, dst, step);
  } else {
    (intra ? blocks_.idctPut : blocks_.idctAdd)(block, dst, step);
  }
}

// Each block is written into the picture after the next one is decoded (the last one at the
// end): the transform's wide loads of a block whose coefficients were just stored one by one
// would wait for those stores to complete, and so the transform of one block runs beside the
// decoding of the next. A block that fails to decode is not written; those before it are.
bool MpegDecoderCore::ReconstructIntra(SliceBits& bits, const BlockAddresses& out) {
  const int count = BlockCount();  // read once: the block stores could alias the member
  PendingBlock pending;
  for (int b = 0; b < count; ++b) {
    int16_t* block = ClearedBlock(b);
    const bool luma = b < 4;
    // Each block's DC predictor (luma, Cb, Cr), by table: no branch on the block number.
    static constexpr int kPredictorOf[8] = {0, 0, 0, 0, 1, 2, 1, 2};
    int* predictor = &dcPredictor_[kPredictorOf[b]];
    bool dcOnly = false;
    if (!DecodeIntraBlock(bits, blockCoding_, intraRow_, luma, dcShift_, predictor, block, &dcOnly,
                          intraSaturates_)) {
      WriteBlock(pending, true, out);
      return false;
    }
    WriteBlock(pending, true, out);
    pending = {b, dcOnly};
  }
  WriteBlock(pending, true, out);
  return true;
}

bool MpegDecoderCore::ReconstructInter(SliceBits& bits, const BlockAddresses& out) {
  // Read once: the block stores could alias the members.
  const int coded = CodedBlocks(mb_.codedBlockPattern) & ((1 << BlockCount()) - 1);
  PendingBlock pending;
  for (int rest = coded; rest != 0; rest &= rest - 1) {
    const int b = __builtin_ctz(static_cast<unsigned>(rest));
    int16_t* block = ClearedBlock(b);
    bool dcOnly = false;
    if (!DecodeInterBlock(bits, blockCoding_, nonIntraRow_, block, &dcOnly, nonIntraSaturates_)) {
      WriteBlock(pending, false, out);
      return false;
    }
    WriteBlock(pending, false, out);
    pending = {b, dcOnly};
  }
  WriteBlock(pending, false, out);
  return true;
}

}  // namespace kalem
