#pragma once

#include "mpeg_video_encoder/coding/block_quantiser.h"
#include "mpeg_video_encoder/coding/forward_transform.h"
#include "mpeg_video_encoder/coding/inverse_transform.h"
#include "mpeg_video_encoder/coding/motion_compensator.h"
#include "mpeg_video_encoder/coding/reconstruction_store.h"
#include "mpeg_video_encoder/common/aligned_allocator.h"
#include "mpeg_video_encoder/common/block_data.h"
#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/common/macroblock_info.h"
#include "mpeg_video_encoder/common/video_format.h"
#include "mpeg_video_encoder/syntax/macroblock_writer.h"
#include "mpeg_video_encoder/syntax/video_bit_writer.h"

#include <cstdint>
#include <memory>

namespace venc {

struct MacroblockCoderSettings {
  bool customNonIntraMatrix = true;
  bool qScaleType = false;
  int intraDcPrecision = 8;
  bool framePredFrameDct = true;
  bool concealmentVectors = false;
  std::uint8_t fCodes[4] = {1, 1, 1, 1};  // P/B forward h, v, B backward h, v
  bool mpeg2 = true;
};

// Codes one macroblock at a time: prediction or intra samples, transform and
// quantisation, reconstruction into the frame store of reference pictures,
// the skip decision, and the macroblock layer through the writer.
class MacroblockCoder {
 public:
  MacroblockCoder() = default;
  ~MacroblockCoder();
  MacroblockCoder(const MacroblockCoder&) = delete;
  MacroblockCoder& operator=(const MacroblockCoder&) = delete;

  bool Init(VideoBitWriter* writer, const VideoFormat& format,
            const MacroblockCoderSettings& settings);

  bool PrepareIntraPicture(FrameRecord& frame, bool reconstruct, int sizeCode, int quantiser);
  bool PreparePPicture(FrameRecord& frame, const FrameRecord& reference, bool reconstruct,
                       int sizeCode, int quantiser, const std::uint8_t fCodes[2]);
  bool PrepareBPicture(FrameRecord& frame, const FrameRecord* forward, const FrameRecord* backward,
                       int sizeCode, int quantiser, const std::uint8_t fCodes[4]);
  // For pictures coded without analysis: type 2 takes the first two f_codes, else all four.
  void SetFCodes(int codingType, const std::uint8_t fCodes[4]);

  void StartSlice(int row, int quantiser);
  // info says intra or which directions, the vectors and the motion type.
  void CodeMacroblock(int quantiser, MacroblockInfo& info, const MacroblockInfo& previous,
                      int column, int row, bool frameDct);
  // A macroblock of a skipped picture; comparisonVectors: first forward and backward vector.
  void CodeSkippedMacroblock(int column, MacroblockInfo& info,
                             const std::int32_t comparisonVectors[4], int codingType,
                             bool frameDct);

  int CurrentQuantiser() const { return currentQuantiser_; }

 private:
  enum class Routine { Intra, P, B };

  bool Allocate(int blocks);
  void FreeBuffers();
  bool PrepareStages(FrameRecord& frame, bool reconstruct, int sizeCode, int quantiser);
  void ChangeQuantiser(int quantiser, MacroblockInfo& info);
  void IntraPath(int quantiser, MacroblockInfo& info, int column, int row, bool frameDct);
  void InterPath(int quantiser, MacroblockInfo& info, int column, int row, bool frameDct);
  void Predict(const MacroblockInfo& info, int column, int row, bool frameDct);
  static void StillPrediction(MacroblockInfo& info);
  bool EdgeOfRow(int column) const { return column == 0 || column == mbColumns_ - 1; }
  void ClearLists();

  Routine routine_ = Routine::Intra;
  AlignedAllocator allocator_{8};
  std::unique_ptr<ForwardTransform> forwardTransform_;
  BlockQuantiser quantiser_;
  InverseTransform inverseTransform_;
  MotionCompensator motion_;
  MacroblockWriter writer_;
  ReconstructionStore store_;
  bool reconstruct_ = false;
  std::int16_t* bufferA_ = nullptr;  // intra samples or prediction
  std::int16_t* bufferB_ = nullptr;  // prediction error, then the reconstructed residual
  std::int16_t* bufferC_ = nullptr;  // coefficients
  MacroblockBlocks blocks_{};
  int mbColumns_ = 0;
  int currentQuantiser_ = 0;
  int blockCount_ = 6;
};

}  // namespace venc
