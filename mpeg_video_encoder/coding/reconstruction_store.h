#pragma once

#include "mpeg_video_encoder/coding/block_layout.h"
#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/kernels/store_kernels.h"

#include <cstdint>

namespace venc {

// Writes reconstructed blocks back into a reference picture's planes.
class ReconstructionStore {
 public:
  // False for processor levels other than 1 to 3.
  bool Install(KernelChoice choice);
  void SetChromaFormat(int chromaCode);
  bool Prepare(int sizeCode, FrameRecord& picture);

  // blocks: each block's rows packed at its stored width, blockAdvance values apart.
  bool StoreIntra(const std::int16_t* blocks, int blockAdvance, int column, int row, bool frameDct);
  // prediction: rows of 8 values, predictionAdvance apart; residual as StoreIntra's blocks,
  // read only for the blocks the pattern marks.
  bool StorePredicted(const std::int16_t* prediction, int predictionAdvance,
                      const std::int16_t* residual, int residualAdvance, int column, int row,
                      bool frameDct, int codedBlockPattern);

 private:
  std::uint8_t* Destination(const BlockPlace& place, int* stride) const;

  StoreKernels kernels_{};
  BlockGeometry geometry_;
  std::uint8_t* planes_[3] = {};
  int strides_[3] = {};
};

}  // namespace venc
