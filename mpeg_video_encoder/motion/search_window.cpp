/*
 * Prepares what a block search needs in one mode: candidate limits, block positions, stride,
 * threshold and result arrays. Init fixes the limits per format, Prepare binds a picture and a
 * reference, and SetBlock then selects a macroblock; they must be called in that order. Offsets
 * and threshold are recomputed only when size code, stride or threshold use changes.
 */
#include "mpeg_video_encoder/motion/search_window.h"

namespace venc {

void SearchWindow::Init(const VideoFormat& format, int mode) {
  mode_ = mode;
  columns_ = format.mbColumns;
  rows_ = format.mbRows;
  const int rangeX = VectorRange(format.maxFCodes[0]);
  const int rangeY = VectorRange(format.maxFCodes[1]);
  limits_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_),
                 SearchLimits{});
  offsets_.assign(limits_.size(), 0);
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      limits_[static_cast<std::size_t>(r * columns_ + c)] =
          WindowOf(c, r, columns_, rows_, rangeX, rangeY, mode_ != kFrameSearch);
    }
  }
  // Offsets depend on the stride, which is not known yet; -1 matches no real stride and so forces
  // Recompute in the next Prepare.
  geometryStride_ = -1;
}

void SearchWindow::Recompute(int sizeCode, int lumaStride) {
  GeometryForSizeCode(sizeCode, &geometry_);
  geometryStride_ = lumaStride;
  const bool field = mode_ != kFrameSearch;
  stride_ = field ? 2 * lumaStride : lumaStride;
  dims_ = {geometry_.blockWidth, field ? geometry_.fieldHeight : geometry_.frameHeight};
  // Two units per stored sample: a 16x16 frame block gives 512 and its 16x8 field block 256.
  const int frameThreshold = 2 * geometry_.blockWidth * geometry_.frameHeight;
  threshold_ =
      static_cast<std::uint16_t>(useThreshold_ ? (field ? frameThreshold / 2 : frameThreshold) : 0);
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      // With 16x16 blocks and stride 720, column 2 of row 1 starts at 32 + 16 * 720 = 11552; the
      // second field starts one line lower, at 12272.
      offsets_[static_cast<std::size_t>(r * columns_ + c)] =
          geometry_.blockWidth * c + geometry_.frameHeight * r * lumaStride +
          (mode_ == kSecondFieldSearch ? lumaStride : 0);
    }
  }
}

bool SearchWindow::Prepare(const PictureFacts& current, const PictureFacts& reference, int sizeCode,
                           bool threshold) {
  SearchGeometry probe;
  // Checked on a scratch geometry so that an unknown code leaves the window's state as it was.
  if (!GeometryForSizeCode(sizeCode, &probe)) return false;
  const int lumaStride = current.record->LumaStride();
  if (sizeCode != geometry_.sizeCode || lumaStride != geometryStride_ ||
      threshold != useThreshold_) {
    // Set before Recompute, which reads it to derive the threshold.
    useThreshold_ = threshold;
    Recompute(sizeCode, lumaStride);
  }
  currentLuma_ = current.record->Luma();
  referenceLuma_ = reference.record->Luma();
  const bool forward = reference.number < current.number;
  MacroblockMotionData& motion = *current.motion;
  if (mode_ == kFirstFieldSearch) {
    vectors_ = motion.FirstFieldVectors(forward);
    costs_ = motion.FirstFieldCosts(forward);
  } else if (mode_ == kSecondFieldSearch) {
    vectors_ = motion.SecondFieldVectors(forward);
    costs_ = motion.SecondFieldCosts(forward);
  } else {
    vectors_ = motion.FrameVectors(forward);
    costs_ = motion.FrameCosts(forward);
  }
  return true;
}

void SearchWindow::SetBlock(int column, int row) {
  index_ = row * columns_ + column;
  const int offset = offsets_[static_cast<std::size_t>(index_)];
  currentBlock_ = currentLuma_ + offset;
  referenceBlock_ = referenceLuma_ + offset;
}

}  // namespace venc
