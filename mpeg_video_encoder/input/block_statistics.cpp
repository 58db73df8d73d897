/*
 * Computes luma block statistics with kernels chosen at construction, on a grid that Configure
 * must set before Compute runs.
 */
#include "mpeg_video_encoder/input/block_statistics.h"

namespace venc {

BlockStatistics::BlockStatistics(KernelChoice choice) {
  // Other levels leave both kernels null, which makes Compute return false.
  if (choice.level < 1 || choice.level > 3) return;
  const InputKernels kernels = InputKernelsFor(choice);
  meansKernel_ = kernels.means;
  activitiesKernel_ = kernels.activities;
}

bool BlockStatistics::Configure(int sizeCode, int width, int height, int lumaStride, bool) {
  switch (sizeCode) {
    case 4:
      sx_ = 3, sy_ = 3;
      break;
    case 6:
      sx_ = 4, sy_ = 3;
      break;
    case 7:
      sx_ = 3, sy_ = 4;
      break;
    case 8:
      sx_ = 4, sy_ = 4;
      break;
    default:
      return false;
  }
  // Rounds up to whole blocks: with 16-pixel blocks, width 720 gives 45 columns and 724 gives 46.
  columns_ = (width + (1 << sx_) - 1) >> sx_;
  rows_ = (height + (1 << sy_) - 1) >> sy_;
  lumaStride_ = lumaStride;
  return true;
}

bool BlockStatistics::Compute(const std::uint8_t* luma, std::uint16_t* means,
                              std::uint16_t* activities) const {
  if (meansKernel_ == nullptr) return false;
  meansKernel_(luma, lumaStride_, columns_, rows_, sx_, sy_, means);
  // Runs second because it reads the means just written.
  activitiesKernel_(luma, lumaStride_, columns_, rows_, sx_, sy_, means, activities);
  return true;
}

}  // namespace venc
