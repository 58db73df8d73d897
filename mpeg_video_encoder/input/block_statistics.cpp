#include "mpeg_video_encoder/input/block_statistics.h"

namespace venc {

BlockStatistics::BlockStatistics(KernelChoice choice) {
  if (choice.level < 1 || choice.level > 3) return;
  const InputKernels kernels = InputKernelsFor(choice);
  meansKernel = kernels.means;
  activitiesKernel = kernels.activities;
}

bool BlockStatistics::Configure(int sizeCode, int width, int height, int lumaStride_, bool) {
  switch (sizeCode) {
    case 4:
      sx = 3, sy = 3;
      break;
    case 6:
      sx = 4, sy = 3;
      break;
    case 7:
      sx = 3, sy = 4;
      break;
    case 8:
      sx = 4, sy = 4;
      break;
    default:
      return false;
  }
  columns = (width + (1 << sx) - 1) >> sx;
  rows = (height + (1 << sy) - 1) >> sy;
  lumaStride = lumaStride_;
  return true;
}

bool BlockStatistics::Compute(const std::uint8_t* luma, std::uint16_t* means,
                              std::uint16_t* activities) const {
  if (meansKernel == nullptr) return false;
  meansKernel(luma, lumaStride, columns, rows, sx, sy, means);
  activitiesKernel(luma, lumaStride, columns, rows, sx, sy, means, activities);
  return true;
}

}  // namespace venc
