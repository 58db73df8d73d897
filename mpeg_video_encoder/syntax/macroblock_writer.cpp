/*
 * Turns macroblock decisions into MPEG video macroblock syntax, keeping the encoder's prediction
 * state equal to the decoder's. Init binds the bit writer and the picture settings, StartSlice
 * opens a slice, and then the intra, P or B entry point is called for a macroblock. The P and B
 * entry points first adjust the macroblock's info and may skip it, which writes nothing and raises
 * pendingIncrement_ for the next one written. The vector and DC predictors must follow what a
 * decoder holds, so their resets and updates are part of the stream format.
 */
#include "mpeg_video_encoder/syntax/macroblock_writer.h"

#include "mpeg_video_encoder/syntax/motion_vector_writer.h"
#include "mpeg_video_encoder/syntax/vlc_tables.h"

#include <algorithm>

namespace venc {
namespace {

// The clamp keeps the shift 1 << (fCode - 1) valid: a code of 0 would shift by a negative count.
int ValidFCode(int code) { return std::clamp(code, 1, 15); }

// The value a decoder reconstructs from predictor + difference, folded into the
// range f_code allows.
int DecodedComponent(int predictor, int difference, int fCode) {
  const int f = 1 << (fCode - 1);
  int v = predictor + difference;
  // With f_code 1 the range is -16 to 15: vector 15 against predictor -10 differs by 25, which is
  // wrapped to -7 and sent, and -10 - 7 = -17 folds back to 15.
  if (v < -16 * f) v += 32 * f;
  else if (v > 16 * f - 1) v -= 32 * f;
  return v;
}

// A coded macroblock needs a block to code: an empty pattern has no code in 4:2:0.
void DropEmptyPattern(MacroblockInfo& info, int chromaCode) {
  const unsigned used = chromaCode == 2 ? 63u : 255u;
  if (info.coded && (info.codedBlockPattern & used) == 0) info.coded = 0;
}

bool SameParity(const MacroblockInfo& info, int select, int pictureStructure) {
  return info.fieldSelect[select] + 1 == pictureStructure;
}

}  // namespace

void MacroblockWriter::Init(VideoBitWriter* writer, bool framePred, int structure, bool concealment,
                            const std::uint8_t fCodes[4], int /*processorLevel*/, int chroma) {
  bitWriter_ = writer;
  framePredFrameDct_ = framePred;
  pictureStructure_ = structure;
  concealmentVectors_ = concealment;
  chromaCode_ = chroma;
  SetPFCodes(fCodes[0], fCodes[1]);
  SetBFCodes(fCodes);
  ResetPredictors();
}

void MacroblockWriter::SetPFCodes(std::uint8_t horizontal, std::uint8_t vertical) {
  pFCodes_[0] = ValidFCode(horizontal);
  pFCodes_[1] = ValidFCode(vertical);
}

void MacroblockWriter::SetBFCodes(const std::uint8_t fCodes[4]) {
  for (int i = 0; i < 4; ++i) bFCodes_[i] = ValidFCode(fCodes[i]);
}

void MacroblockWriter::ResetVectorPredictors() {
  for (auto& vector : predictors_) vector[0] = vector[1] = 0;
}

void MacroblockWriter::ResetPredictors() {
  ResetVectorPredictors();
  pendingIncrement_ = 1;
}

void MacroblockWriter::StartSlice(int row, int quantiserCode) {
  bitWriter_->AlignToByte();
  bitWriter_->PutBits(0x00000101u + static_cast<std::uint32_t>(row), 32);
  bitWriter_->PutBits(static_cast<std::uint32_t>(quantiserCode & 31) << 1, 6);  // extra_bit_slice 0
  // A skip run cannot cross into a new slice: increments still pending here are dropped, so the
  // last macroblock of a slice must not be a skip candidate.
  ResetPredictors();
  bitWriter_->ResetDcPredictors();
  lastIntra_ = true;
}

int MacroblockWriter::FCode(int direction, int component) const {
  switch (kind_) {
    case kPredicted:
      return pFCodes_[component];
    case kBidirectional:
      return bFCodes_[direction * 2 + component];
    default:
      return 15;
  }
}

void MacroblockWriter::WriteAddressIncrement() {
  int increment = pendingIncrement_;
  pendingIncrement_ = 1;
  // One code reaches at most 33, so an increment of 40 is sent as an escape and the code for 7,
  // while 33 needs no escape.
  while (increment > 33) {
    bitWriter_->PutBits(kMacroblockEscape.bits, kMacroblockEscape.length);
    increment -= 33;
  }
  const VlcCode code = kAddressIncrementCodes[std::max(increment, 1)];
  bitWriter_->PutBits(code.bits, code.length);
}

void MacroblockWriter::WriteMotionAndDctTypes(const MacroblockInfo& info, bool motion,
                                              bool dctTypeAllowed) {
  const bool framePicture = pictureStructure_ == kFramePicture;
  if (motion && (!framePicture || !framePredFrameDct_))
    bitWriter_->PutBits(info.motionType & 3u, 2);
  if (framePicture && !framePredFrameDct_ && dctTypeAllowed) bitWriter_->PutBit(info.dctType);
}

void MacroblockWriter::WriteQuantiser(const MacroblockInfo& info, bool quant) {
  if (quant) bitWriter_->PutBits(static_cast<std::uint32_t>(info.quantiserCode) & 31, 5);
}

// Field vectors of frame pictures are predicted with the vertical predictor
// halved toward minus infinity, and the predictor keeps twice the vector.
void MacroblockWriter::WriteVector(const MacroblockInfo& info, int r, int direction) {
  const int slot = r * 2 + direction;
  const bool fieldInFrame = !info.frameVectorFormat && pictureStructure_ == kFramePicture;
  for (int t = 0; t < 2; ++t) {
    const bool halved = fieldInFrame && t == 1;
    const int fCode = FCode(direction, t);
    // The shift rounds down, so a stored -7 predicts from -4; a decoded field vector of 5 is then
    // stored as 10.
    const int predictor = halved ? predictors_[slot][t] >> 1 : predictors_[slot][t];
    const int difference = WrapMotionDifference(info.vectors[slot][t] - predictor, fCode);
    WriteMotionVectorComponent(*bitWriter_, difference, fCode);
    if (info.dualPrime) WriteDualPrimeVector(*bitWriter_, info.dualPrimeVectors[t]);
    // Store the value rebuilt from the difference sent, not the input vector, so the predictor
    // stays equal to the decoder's even for a vector outside the f_code range.
    const int decoded = DecodedComponent(predictor, difference, fCode);
    predictors_[slot][t] = halved ? decoded * 2 : decoded;
  }
}

void MacroblockWriter::WriteVectors(const MacroblockInfo& info, int direction) {
  if (info.vectorCount == 2) {
    bitWriter_->PutBit(info.fieldSelect[direction]);
    WriteVector(info, 0, direction);
    bitWriter_->PutBit(info.fieldSelect[2 + direction]);
    WriteVector(info, 1, direction);
    return;
  }
  if (!info.frameVectorFormat && !info.dualPrime) bitWriter_->PutBit(info.fieldSelect[direction]);
  WriteVector(info, 0, direction);
  // One vector serves both slots: a later macroblock with two vectors predicts its second from
  // slot 2 + direction, which the decoder has updated as well.
  predictors_[2 + direction][0] = predictors_[direction][0];
  predictors_[2 + direction][1] = predictors_[direction][1];
}

void MacroblockWriter::WriteConcealmentVectors(const MacroblockInfo& info) {
  WriteVectors(info, 0);
  bitWriter_->PutBit(1);
}

void MacroblockWriter::WriteCodedBlockPattern(const MacroblockInfo& info) {
  const unsigned pattern = info.codedBlockPattern;
  if (chromaCode_ == 2) {
    const VlcCode code = kCodedBlockPatternCodes[pattern & 63];
    bitWriter_->PutBits(code.bits, code.length);
    return;
  }
  // Pattern 0x03 has its upper six bits zero: the code of entry 0 goes out first, then the bits
  // 11, which is why 4:2:2 needs that entry.
  const VlcCode code = kCodedBlockPatternCodes[(pattern >> 2) & 63];
  bitWriter_->PutBits(code.bits, code.length);
  bitWriter_->PutBits(pattern & 3, 2);  // coded_block_pattern_1
}

void MacroblockWriter::WriteBlocks(const MacroblockBlocks& blocks) {
  bitWriter_->PutBlocks(blocks);
}

// Intra macroblocks after non-intra ones start the DC predictors afresh; without
// concealment vectors the vector predictors start again too.
void MacroblockWriter::EnterIntra() {
  if (!lastIntra_) bitWriter_->ResetDcPredictors();
  if (!concealmentVectors_) ResetVectorPredictors();
  lastIntra_ = true;
}

// macroblock_type of the picture's table (I, P or B).
VlcCode MacroblockWriter::TypeCode(const MacroblockInfo& info, bool quant) const {
  if (kind_ == kIntraPicture) return quant ? VlcCode{0x1, 2} : VlcCode{0x1, 1};
  if (info.intra) return quant ? VlcCode{0x01, 6} : VlcCode{0x03, 5};
  if (kind_ == kPredicted) {
    if (!info.forward) return quant ? VlcCode{0x01, 5} : VlcCode{0x1, 2};
    return !info.coded ? VlcCode{0x1, 3} : quant ? VlcCode{0x02, 5} : VlcCode{0x1, 1};
  }
  const bool both = info.forward && info.backward;
  if (quant) return both ? VlcCode{0x02, 5} : info.backward ? VlcCode{0x02, 6} : VlcCode{0x03, 6};
  // Bit 0 says whether a pattern follows and the length carries the direction: 10 or 11 for both,
  // 010 or 011 for backward, 0010 or 0011 for forward.
  const auto bits = static_cast<std::uint16_t>(0x2 | (info.coded ? 1 : 0));
  return VlcCode{bits, static_cast<std::uint8_t>(both ? 2 : info.backward ? 3 : 4)};
}

void MacroblockWriter::WriteMacroblock(MacroblockBlocks& blocks, MacroblockInfo& info) {
  // A new quantiser goes out only with coefficients; without them the type has no quantiser
  // variant and the change is not written here.
  const bool quant = info.quantChanged && (info.coded || info.intra);
  info.addressIncrement = pendingIncrement_;
  WriteAddressIncrement();
  const VlcCode type = TypeCode(info, quant);
  bitWriter_->PutBits(type.bits, type.length);
  WriteMotionAndDctTypes(info, !info.intra && (info.forward || info.backward),
                         info.intra || info.coded);
  WriteQuantiser(info, quant);
  if (info.intra) {
    if (concealmentVectors_) WriteConcealmentVectors(info);
  } else {
    if (info.forward) WriteVectors(info, 0);
    if (info.backward) WriteVectors(info, 1);
    if (info.coded) WriteCodedBlockPattern(info);
  }
  if (info.intra || info.coded) {
    // The block layer takes intra or not from the block data, so it must agree with the type
    // already written.
    blocks.intra = info.intra ? 1 : 0;
    WriteBlocks(blocks);
  }
}

void MacroblockWriter::WriteIntraMacroblock(MacroblockBlocks& blocks, MacroblockInfo& info) {
  kind_ = kIntraPicture;
  info.intra = 1;
  EnterIntra();
  pendingIncrement_ = 1;
  WriteMacroblock(blocks, info);
}

// The decoder rebuilds a skipped P macroblock from a zero forward vector without coefficients,
// using the same-parity field in field pictures, so a candidate must match exactly that.
bool MacroblockWriter::PSkippable(const MacroblockInfo& info, int structure) const {
  if (!info.skipCandidate || info.intra || info.coded || info.dualPrime || !info.forward)
    return false;
  if (structure == kFramePicture) {
    if (info.motionType != kFrameMotion) return false;
  } else if (info.motionType != kFieldMotion || !SameParity(info, 0, structure)) {
    return false;
  }
  return info.vectors[0][0] == 0 && info.vectors[0][1] == 0;
}

void MacroblockWriter::WritePMacroblock(MacroblockBlocks& blocks, MacroblockInfo& info,
                                        int structure) {
  kind_ = kPredicted;
  pictureStructure_ = structure;
  if (!info.intra) {
    lastIntra_ = false;
    // Must precede the skip test: clearing coded can turn the macroblock into a skippable one.
    DropEmptyPattern(info, chromaCode_);
    if (PSkippable(info, structure)) {
      ++pendingIncrement_;
      // A decoder zeroes its vector predictors on a skipped P macroblock, so they are zeroed here
      // although no bit is written.
      ResetVectorPredictors();
      return;
    }
    // P types have no backward prediction; a flag left set would make WriteMacroblock write
    // vectors the type does not announce.
    info.backward = 0;
    if (!info.forward && !info.coded) {
      // A P macroblock needs motion or coefficients: send it as a zero vector.
      info.forward = 1;
      info.motionType = kFrameMotion;
      info.frameVectorFormat = 1;
      info.vectorCount = 1;
      info.dualPrime = 0;
      info.vectors[0][0] = info.vectors[0][1] = 0;
    }
    if (!info.forward) ResetVectorPredictors();
  } else {
    EnterIntra();
  }
  WriteMacroblock(blocks, info);
}

bool BSkippable(const MacroblockInfo& info, const MacroblockInfo& previous, int structure) {
  if (!info.skipCandidate || info.intra || previous.intra || info.coded) return false;
  if (info.forward != previous.forward || info.backward != previous.backward) return false;
  if (!info.forward && !info.backward) return false;
  const bool framePicture = structure == kFramePicture;
  const int motionType = framePicture ? kFrameMotion : kFieldMotion;
  if (info.motionType != motionType || previous.motionType != motionType) return false;
  for (int s = 0; s < 2; ++s) {
    if (!(s == 0 ? info.forward : info.backward)) continue;
    // Index s is the first vector of direction s; the motion types accepted above carry one vector
    // per direction, so slots 2 and 3 need no comparison.
    if (info.vectors[s][0] != previous.vectors[s][0] ||
        info.vectors[s][1] != previous.vectors[s][1])
      return false;
    if (!framePicture &&
        (info.fieldSelect[s] != previous.fieldSelect[s] || !SameParity(info, s, structure)))
      return false;
  }
  return true;
}

void MacroblockWriter::WriteBMacroblock(MacroblockBlocks& blocks, MacroblockInfo& info,
                                        const MacroblockInfo& previous, int structure) {
  kind_ = kBidirectional;
  pictureStructure_ = structure;
  if (!info.intra) {
    lastIntra_ = false;
    DropEmptyPattern(info, chromaCode_);
    if (BSkippable(info, previous, structure)) {
      // Unlike a P skip, this leaves the vector predictors as they are, because the decoder goes
      // on with the same vectors.
      ++pendingIncrement_;
      return;
    }
    if (!info.forward && !info.backward)
      info.forward = 1;  // a B macroblock predicts from at least one side
  } else {
    EnterIntra();
  }
  WriteMacroblock(blocks, info);
}

}  // namespace venc
