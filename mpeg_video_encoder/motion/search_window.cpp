#include "mpeg_video_encoder/motion/search_window.h"

namespace venc {

void SearchWindow::Init(const VideoFormat& format, int mode_) {
  mode = mode_;
  columns = format.mbColumns;
  rows = format.mbRows;
  const int rangeX = VectorRange(format.maxFCodes[0]);
  const int rangeY = VectorRange(format.maxFCodes[1]);
  limits.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), SearchLimits{});
  offsets.assign(limits.size(), 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      limits[static_cast<std::size_t>(r * columns + c)] =
          WindowOf(c, r, columns, rows, rangeX, rangeY, mode != kFrameSearch);
    }
  }
  geometryStride = -1;
}

void SearchWindow::Recompute(int sizeCode, int lumaStride) {
  GeometryForSizeCode(sizeCode, &geometry);
  geometryStride = lumaStride;
  const bool field = mode != kFrameSearch;
  stride = field ? 2 * lumaStride : lumaStride;
  dims = {geometry.blockWidth, field ? geometry.fieldHeight : geometry.frameHeight};
  const int frameThreshold = 2 * geometry.blockWidth * geometry.frameHeight;
  threshold =
      static_cast<std::uint16_t>(useThreshold ? (field ? frameThreshold / 2 : frameThreshold) : 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      offsets[static_cast<std::size_t>(r * columns + c)] =
          geometry.blockWidth * c + geometry.frameHeight * r * lumaStride +
          (mode == kSecondFieldSearch ? lumaStride : 0);
    }
  }
}

bool SearchWindow::Prepare(const PictureFacts& current, const PictureFacts& reference, int sizeCode,
                           bool threshold_) {
  SearchGeometry probe;
  if (!GeometryForSizeCode(sizeCode, &probe)) return false;
  const int lumaStride = current.record->LumaStride();
  if (sizeCode != geometry.sizeCode || lumaStride != geometryStride || threshold_ != useThreshold) {
    useThreshold = threshold_;
    Recompute(sizeCode, lumaStride);
  }
  currentLuma = current.record->Luma();
  referenceLuma = reference.record->Luma();
  const bool forward = reference.number < current.number;
  MacroblockMotionData& motion = *current.motion;
  if (mode == kFirstFieldSearch) {
    vectors = motion.FirstFieldVectors(forward);
    costs = motion.FirstFieldCosts(forward);
  } else if (mode == kSecondFieldSearch) {
    vectors = motion.SecondFieldVectors(forward);
    costs = motion.SecondFieldCosts(forward);
  } else {
    vectors = motion.FrameVectors(forward);
    costs = motion.FrameCosts(forward);
  }
  return true;
}

void SearchWindow::SetBlock(int column, int row) {
  index = row * columns + column;
  const int offset = offsets[static_cast<std::size_t>(index)];
  currentBlock = currentLuma + offset;
  referenceBlock = referenceLuma + offset;
}

}  // namespace venc
