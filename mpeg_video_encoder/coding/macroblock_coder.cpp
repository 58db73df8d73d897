/*
 * Runs a macroblock through prediction, transform, quantisation and writing, with an optional
 * decoding loop that rebuilds it for later reference. Init comes first, then one Prepare call per
 * picture, which fixes the routine, size code and references; StartSlice then sets the quantiser
 * that later macroblocks are compared with. The three buffers are shared scratch that each
 * macroblock overwrites, and blocks_ carries the run/level lists from the quantiser to the writer.
 * Whether a macroblock may be skipped is only proposed here, through skipCandidate.
 */
#include "mpeg_video_encoder/coding/macroblock_coder.h"

namespace venc {

namespace {
constexpr int kBlockBytes = 128;
}  // namespace

MacroblockCoder::~MacroblockCoder() { FreeBuffers(); }

// A failure part way leaves the earlier buffers allocated; Init then releases them through
// FreeBuffers.
bool MacroblockCoder::Allocate(int count) {
  const auto bytes = static_cast<std::size_t>(count) * kBlockBytes;
  bufferA_ = static_cast<std::int16_t*>(allocator_.Allocate(bytes));
  bufferB_ = static_cast<std::int16_t*>(allocator_.Allocate(bytes));
  bufferC_ = static_cast<std::int16_t*>(allocator_.Allocate(bytes));
  return bufferA_ && bufferB_ && bufferC_;
}

void MacroblockCoder::FreeBuffers() {
  for (std::int16_t** buffer : {&bufferA_, &bufferB_, &bufferC_}) {
    allocator_.Free(*buffer);
    *buffer = nullptr;
  }
}

bool MacroblockCoder::Init(VideoBitWriter* bitWriter, const VideoFormat& format,
                           const MacroblockCoderSettings& s) {
  if (!bitWriter || (format.chromaCode != 1 && format.chromaCode != 2)) return false;
  // Allocate overwrites the pointers, so a repeated Init has to release the old buffers first.
  FreeBuffers();
  blockCount_ = format.chromaCode == 2 ? 6 : 8;
  mbColumns_ = format.mbColumns;
  forwardTransform_ = std::make_unique<ForwardTransform>();
  forwardTransform_->Init(format.kernels, format.chromaCode == 1);
  BlockQuantiserSettings q;
  q.customNonIntra = s.customNonIntraMatrix;
  q.qScaleType = s.qScaleType;
  q.intraDcPrecision = s.intraDcPrecision;
  q.kernels = format.kernels;
  q.mpeg2 = s.mpeg2;
  q.chromaCode = format.chromaCode;
  // The table lives inside forwardTransform_, so that object must be created and initialised
  // before the quantiser is given the pointer.
  q.normalisation = forwardTransform_->NormalisationTable();
  const bool ready = Allocate(blockCount_) && motion_.Init(format) && quantiser_.Init(q) &&
                     store_.Install(format.kernels);
  if (!ready) {
    FreeBuffers();
    return false;
  }
  inverseTransform_.Init(format.kernels, format.chromaCode);
  store_.SetChromaFormat(format.chromaCode);
  writer_.Init(bitWriter, s.framePredFrameDct, kFramePicture, s.concealmentVectors, s.fCodes,
               format.kernels.level, format.chromaCode);
  return true;
}

// Both transforms must accept the size code before the quantiser is switched to it, so that all
// three agree on the coefficient layout. The frame store is prepared only when the picture is to
// be rebuilt.
bool MacroblockCoder::PrepareStages(FrameRecord& frame, bool rebuild, int sizeCode, int q) {
  reconstruct_ = rebuild;
  currentQuantiser_ = q;
  if (!forwardTransform_->SetFormat(sizeCode) || !inverseTransform_.SetFormat(sizeCode))
    return false;
  quantiser_.SetFormat(sizeCode);
  inverseTransform_.SetTables(quantiser_.TransformTable(), quantiser_.TransformTable());
  return !reconstruct_ || store_.Prepare(sizeCode, frame);
}

bool MacroblockCoder::PrepareIntraPicture(FrameRecord& frame, bool rebuild, int sizeCode, int q) {
  routine_ = Routine::Intra;
  blocks_.intra = 1;
  return motion_.PrepareIntra(sizeCode, frame) && PrepareStages(frame, rebuild, sizeCode, q);
}

bool MacroblockCoder::PreparePPicture(FrameRecord& frame, const FrameRecord& reference,
                                      bool rebuild, int sizeCode, int q,
                                      const std::uint8_t fCodes[2]) {
  routine_ = Routine::P;
  writer_.SetPFCodes(fCodes[0], fCodes[1]);
  // The rebuild flag also goes to the motion stage, because StorePredicted later needs the
  // prediction itself in bufferA_, not just the error.
  return motion_.PrepareP(sizeCode, frame, reference, rebuild) &&
         PrepareStages(frame, rebuild, sizeCode, q);
}

bool MacroblockCoder::PrepareBPicture(FrameRecord& frame, const FrameRecord* forward,
                                      const FrameRecord* backward, int sizeCode, int q,
                                      const std::uint8_t fCodes[4]) {
  routine_ = Routine::B;
  writer_.SetBFCodes(fCodes);
  return motion_.PrepareB(sizeCode, frame, forward, backward) &&
         PrepareStages(frame, false, sizeCode, q);
}

void MacroblockCoder::SetFCodes(int codingType, const std::uint8_t fCodes[4]) {
  if (codingType == 2) writer_.SetPFCodes(fCodes[0], fCodes[1]);
  else writer_.SetBFCodes(fCodes);
}

void MacroblockCoder::StartSlice(int row, int q) {
  currentQuantiser_ = q;
  writer_.StartSlice(row, q);
}

// Compares with the last quantiser signalled, not the last one requested. After a slice started at
// 8, a macroblock at 10 sets quantChanged and quantiserCode 10; a following one at 10 clears the
// flag and leaves quantiserCode alone.
void MacroblockCoder::ChangeQuantiser(int q, MacroblockInfo& info) {
  info.quantChanged = q != currentQuantiser_;
  if (info.quantChanged) {
    currentQuantiser_ = q;
    info.quantiserCode = q;
  }
}

void MacroblockCoder::IntraPath(int q, MacroblockInfo& info, int column, int row, bool frameDct) {
  info.intra = 1;
  ChangeQuantiser(q, info);
  motion_.FetchIntra(column, row, bufferA_, frameDct);
  forwardTransform_->TransformAll(bufferA_, bufferC_);
  quantiser_.QuantiseIntra(bufferC_, blocks_);
  if (!reconstruct_) return;
  // The levels are already held in blocks_, so the coefficient buffer can be reused for the
  // dequantised values.
  quantiser_.DequantiseIntra(bufferC_, blocks_);
  inverseTransform_.TransformAll(bufferC_, bufferA_);
  store_.StoreIntra(bufferA_, inverseTransform_.OutputAdvance(), column, row, frameDct);
}

void MacroblockCoder::Predict(const MacroblockInfo& info, int column, int row, bool frameDct) {
  if (info.forward && info.backward) {
    motion_.FetchBidirectional(column, row, bufferB_, frameDct, info);
    return;
  }
  // With neither direction flagged, as for a still P macroblock, this falls to direction 0, the
  // forward reference.
  motion_.FetchPredicted(column, row, bufferA_, bufferB_, frameDct,
                         info.backward && !info.forward ? 1 : 0, info);
}

void MacroblockCoder::InterPath(int q, MacroblockInfo& info, int column, int row, bool frameDct) {
  info.intra = 0;
  Predict(info, column, row, frameDct);
  forwardTransform_->TransformAll(bufferB_, bufferC_);
  const int pattern = quantiser_.QuantiseNonIntra(bufferC_, blocks_);
  info.coded = pattern != 0;
  info.codedBlockPattern = static_cast<std::uint8_t>(pattern);
  // ChangeQuantiser is skipped for an uncoded macroblock so that currentQuantiser_ keeps the value
  // last signalled, and the next coded macroblock still announces its change.
  if (info.coded) ChangeQuantiser(q, info);
  else info.quantChanged = 0;  // nothing coded, nothing to carry a new quantiser
  if (!reconstruct_) return;
  if (pattern != 0) {
    quantiser_.DequantiseNonIntra(bufferC_, blocks_);
    inverseTransform_.TransformCoded(bufferC_, bufferB_, pattern);
  }
  // Blocks outside the pattern still hold their prediction error in bufferB_, so the pattern must
  // go along to tell which blocks have a residual. The prediction is spaced by stored height, 32
  // values a block at half height and 64 otherwise.
  store_.StorePredicted(bufferA_, 8 * motion_.StoredBlockHeight(), bufferB_,
                        inverseTransform_.OutputAdvance(), column, row, frameDct, pattern);
}

// A P macroblock without motion is predicted from the co-located samples,
// which is what a zero frame vector says.
void MacroblockCoder::StillPrediction(MacroblockInfo& info) {
  // Only slot 0 is cleared, because forward frame motion reads no other slot and ignores the field
  // selects.
  info.vectors[0][0] = info.vectors[0][1] = 0;
  info.motionType = kFrameMotion;
  info.frameVectorFormat = 1;
  info.vectorCount = 1;
  info.dualPrime = 0;
}

void MacroblockCoder::CodeMacroblock(int q, MacroblockInfo& info, const MacroblockInfo& previous,
                                     int column, int row, bool frameDct) {
  quantiser_.SetQuantiser(q);
  info.dctType = frameDct ? 0 : 1;
  if (routine_ == Routine::Intra) {
    IntraPath(q, info, column, row, frameDct);
    writer_.WriteIntraMacroblock(blocks_, info);
    return;
  }
  if (info.intra) {
    info.skipCandidate = 0;
    IntraPath(q, info, column, row, frameDct);
  } else {
    if (routine_ == Routine::P && !info.forward) StillPrediction(info);
    InterPath(q, info, column, row, frameDct);
    // MPEG video does not allow the first or last macroblock of a slice to be skipped, hence the
    // test for the row's ends. The vectors are not examined here.
    const bool skippable = !info.coded && !EdgeOfRow(column) && info.motionType == kFrameMotion;
    // P pictures have no macroblock type that is neither motion-compensated nor coded, so a still,
    // empty macroblock needs the forward flag. It is set after prediction and coding are done, so
    // it changes only what is written.
    if (routine_ == Routine::P && !info.coded)
      info.forward = 1;  // sent as motion-compensated, not coded
    info.skipCandidate = skippable;
  }
  if (routine_ == Routine::P) writer_.WritePMacroblock(blocks_, info, kFramePicture);
  else writer_.WriteBMacroblock(blocks_, info, previous, kFramePicture);
}

void MacroblockCoder::ClearLists() {
  for (BlockRunLevels& list : blocks_.blocks) list.count = 0;
}

void MacroblockCoder::CodeSkippedMacroblock(int column, MacroblockInfo& info,
                                            const std::int32_t comparison[4], int codingType,
                                            bool frameDct) {
  // blocks_ still holds the previous macroblock's levels; zero counts make every list empty.
  ClearLists();
  info.intra = 0;
  info.coded = 0;
  info.codedBlockPattern = 0;
  info.quantChanged = 0;
  info.dctType = frameDct ? 0 : 1;
  info.skipCandidate = !EdgeOfRow(column);
  if (codingType == 2) {
    writer_.WritePMacroblock(blocks_, info, kFramePicture);
    return;
  }
  // One nonzero component among the forward and backward vectors is enough to rule out skipping in
  // a B picture.
  for (int i = 0; i < 4; ++i)
    if (comparison[i] != 0) info.skipCandidate = 0;
  writer_.WriteBMacroblock(blocks_, info, info, kFramePicture);
}

}  // namespace venc
