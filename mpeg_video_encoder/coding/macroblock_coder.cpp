#include "mpeg_video_encoder/coding/macroblock_coder.h"

namespace venc {

namespace {
constexpr int kFramePicture = 3;
constexpr int kFrameMotion = 2;
constexpr int kBlockBytes = 128;
}  // namespace

MacroblockCoder::~MacroblockCoder() { FreeBuffers(); }

bool MacroblockCoder::Allocate(int count) {
  const auto bytes = static_cast<std::size_t>(count) * kBlockBytes;
  bufferA = static_cast<std::int16_t*>(allocator.Allocate(bytes));
  bufferB = static_cast<std::int16_t*>(allocator.Allocate(bytes));
  bufferC = static_cast<std::int16_t*>(allocator.Allocate(bytes));
  return bufferA && bufferB && bufferC;
}

void MacroblockCoder::FreeBuffers() {
  for (std::int16_t** buffer : {&bufferA, &bufferB, &bufferC}) {
    allocator.Free(*buffer);
    *buffer = nullptr;
  }
}

bool MacroblockCoder::Init(VideoBitWriter* bitWriter, const VideoFormat& format,
                           const MacroblockCoderSettings& s) {
  if (!bitWriter || (format.chromaCode != 1 && format.chromaCode != 2)) return false;
  FreeBuffers();
  blockCount = format.chromaCode == 2 ? 6 : 8;
  mbColumns = format.mbColumns;
  forwardTransform = std::make_unique<ForwardTransform>();
  forwardTransform->Init(format.kernels, format.chromaCode == 1);
  BlockQuantiserSettings q;
  q.customNonIntra = s.customNonIntraMatrix;
  q.qScaleType = s.qScaleType;
  q.intraDcPrecision = s.intraDcPrecision;
  q.kernels = format.kernels;
  q.mpeg2 = s.mpeg2;
  q.chromaCode = format.chromaCode;
  q.normalisation = forwardTransform->NormalisationTable();
  const bool ready = Allocate(blockCount) && motion.Init(format) && quantiser.Init(q) &&
                     store.Install(format.kernels);
  if (!ready) {
    FreeBuffers();
    return false;
  }
  inverseTransform.Init(format.kernels, format.chromaCode);
  store.SetChromaFormat(format.chromaCode);
  writer.Init(bitWriter, s.framePredFrameDct, kFramePicture, s.concealmentVectors, s.fCodes,
              format.kernels.level, format.chromaCode);
  return true;
}

bool MacroblockCoder::PrepareStages(FrameRecord& frame, bool rebuild, int sizeCode, int q) {
  reconstruct = rebuild;
  currentQuantiser = q;
  if (!forwardTransform->SetFormat(sizeCode) || !inverseTransform.SetFormat(sizeCode)) return false;
  quantiser.SetFormat(sizeCode);
  inverseTransform.SetTables(quantiser.TransformTable(), quantiser.TransformTable());
  return !reconstruct || store.Prepare(sizeCode, frame);
}

bool MacroblockCoder::PrepareIntraPicture(FrameRecord& frame, bool rebuild, int sizeCode, int q) {
  routine = Routine::Intra;
  blocks.intra = 1;
  return motion.PrepareIntra(sizeCode, frame) && PrepareStages(frame, rebuild, sizeCode, q);
}

bool MacroblockCoder::PreparePPicture(FrameRecord& frame, const FrameRecord& reference,
                                      bool rebuild, int sizeCode, int q,
                                      const std::uint8_t fCodes[2]) {
  routine = Routine::P;
  writer.SetPFCodes(fCodes[0], fCodes[1]);
  return motion.PrepareP(sizeCode, frame, reference, rebuild) &&
         PrepareStages(frame, rebuild, sizeCode, q);
}

bool MacroblockCoder::PrepareBPicture(FrameRecord& frame, const FrameRecord* forward,
                                      const FrameRecord* backward, int sizeCode, int q,
                                      const std::uint8_t fCodes[4]) {
  routine = Routine::B;
  writer.SetBFCodes(fCodes);
  return motion.PrepareB(sizeCode, frame, forward, backward) &&
         PrepareStages(frame, false, sizeCode, q);
}

void MacroblockCoder::SetFCodes(int codingType, const std::uint8_t fCodes[4]) {
  if (codingType == 2) writer.SetPFCodes(fCodes[0], fCodes[1]);
  else writer.SetBFCodes(fCodes);
}

void MacroblockCoder::StartSlice(int row, int q) {
  currentQuantiser = q;
  writer.StartSlice(row, q);
}

void MacroblockCoder::ChangeQuantiser(int q, MacroblockInfo& info) {
  info.quantChanged = q != currentQuantiser;
  if (info.quantChanged) {
    currentQuantiser = q;
    info.quantiserCode = q;
  }
}

void MacroblockCoder::IntraPath(int q, MacroblockInfo& info, int column, int row, bool frameDct) {
  info.intra = 1;
  ChangeQuantiser(q, info);
  motion.FetchIntra(column, row, bufferA, frameDct);
  forwardTransform->TransformAll(bufferA, bufferC);
  quantiser.QuantiseIntra(bufferC, blocks);
  if (!reconstruct) return;
  quantiser.DequantiseIntra(bufferC, blocks);
  inverseTransform.TransformAll(bufferC, bufferA);
  store.StoreIntra(bufferA, inverseTransform.OutputAdvance(), column, row, frameDct);
}

void MacroblockCoder::Predict(const MacroblockInfo& info, int column, int row, bool frameDct) {
  if (info.forward && info.backward) {
    motion.FetchBidirectional(column, row, bufferB, frameDct, info);
    return;
  }
  motion.FetchPredicted(column, row, bufferA, bufferB, frameDct,
                        info.backward && !info.forward ? 1 : 0, info);
}

void MacroblockCoder::InterPath(int q, MacroblockInfo& info, int column, int row, bool frameDct) {
  info.intra = 0;
  Predict(info, column, row, frameDct);
  forwardTransform->TransformAll(bufferB, bufferC);
  const int pattern = quantiser.QuantiseNonIntra(bufferC, blocks);
  info.coded = pattern != 0;
  info.codedBlockPattern = static_cast<std::uint8_t>(pattern);
  if (info.coded) ChangeQuantiser(q, info);
  else info.quantChanged = 0;  // nothing coded, nothing to carry a new quantiser
  if (!reconstruct) return;
  if (pattern != 0) {
    quantiser.DequantiseNonIntra(bufferC, blocks);
    inverseTransform.TransformCoded(bufferC, bufferB, pattern);
  }
  store.StorePredicted(bufferA, 8 * motion.StoredBlockHeight(), bufferB,
                       inverseTransform.OutputAdvance(), column, row, frameDct, pattern);
}

// A P macroblock without motion is predicted from the co-located samples,
// which is what a zero frame vector says.
void MacroblockCoder::StillPrediction(MacroblockInfo& info) {
  info.vectors[0][0] = info.vectors[0][1] = 0;
  info.motionType = kFrameMotion;
  info.frameVectorFormat = 1;
  info.vectorCount = 1;
  info.dualPrime = 0;
}

void MacroblockCoder::CodeMacroblock(int q, MacroblockInfo& info, const MacroblockInfo& previous,
                                     int column, int row, bool frameDct) {
  quantiser.SetQuantiser(q);
  info.dctType = frameDct ? 0 : 1;
  if (routine == Routine::Intra) {
    IntraPath(q, info, column, row, frameDct);
    writer.WriteIntraMacroblock(blocks, info);
    return;
  }
  if (info.intra) {
    info.skipCandidate = 0;
    IntraPath(q, info, column, row, frameDct);
  } else {
    if (routine == Routine::P && !info.forward) StillPrediction(info);
    InterPath(q, info, column, row, frameDct);
    const bool skippable = !info.coded && !EdgeOfRow(column) && info.motionType == kFrameMotion;
    if (routine == Routine::P && !info.coded)
      info.forward = 1;  // sent as motion-compensated, not coded
    info.skipCandidate = skippable;
  }
  if (routine == Routine::P) writer.WritePMacroblock(blocks, info, kFramePicture);
  else writer.WriteBMacroblock(blocks, info, previous, kFramePicture);
}

void MacroblockCoder::ClearLists() {
  for (BlockRunLevels& list : blocks.blocks) list.count = 0;
}

void MacroblockCoder::CodeSkippedMacroblock(int column, MacroblockInfo& info,
                                            const std::int32_t comparison[4], int codingType,
                                            bool frameDct) {
  ClearLists();
  info.intra = 0;
  info.coded = 0;
  info.codedBlockPattern = 0;
  info.quantChanged = 0;
  info.dctType = frameDct ? 0 : 1;
  info.skipCandidate = !EdgeOfRow(column);
  if (codingType == 2) {
    writer.WritePMacroblock(blocks, info, kFramePicture);
    return;
  }
  for (int i = 0; i < 4; ++i)
    if (comparison[i] != 0) info.skipCandidate = 0;
  writer.WriteBMacroblock(blocks, info, info, kFramePicture);
}

}  // namespace venc
