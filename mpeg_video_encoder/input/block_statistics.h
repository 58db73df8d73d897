#pragma once

#include "mpeg_video_encoder/input/input_kernels.h"

#include <cstdint>

namespace venc {

// Per-macroblock luma mean and activity (sum of absolute differences from the
// mean) of a converted picture, on the grid of the size code's block size.
class BlockStatistics {
 public:
  explicit BlockStatistics(KernelChoice choice);

  // Blocks: code 4 8 x 8, 6 16 x 8, 7 8 x 16, 8 16 x 16; false for other codes.
  // A partial block at the right or bottom edge counts as a whole one: the
  // caller fills the plane up to the grid.
  bool Configure(int sizeCode, int width, int height, int lumaStride, bool unused);
  bool Compute(const std::uint8_t* luma, std::uint16_t* means, std::uint16_t* activities) const;

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int BlockWidth() const { return 1 << sx_; }
  int BlockHeight() const { return 1 << sy_; }

 private:
  BlockMeansFn meansKernel_ = nullptr;
  BlockActivitiesFn activitiesKernel_ = nullptr;
  int sx_ = 4, sy_ = 4;
  int columns_ = 0, rows_ = 0;
  int lumaStride_ = 0;
};

}  // namespace venc
