/*
 * Predicts start vectors by moving the blocks of an earlier vector field along their own motion to
 * the picture about to be coded. Init sizes two fields of one vector per macroblock, Update shifts
 * the latest into the older one and copies in the new vectors, and Project reads either field with
 * the picture distance it was measured over.
 */
#include "mpeg_video_encoder/motion/vector_predictor.h"

#include <algorithm>

namespace venc {

void VectorPredictor::Init(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  const std::size_t count = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  olderField_.assign(count, MotionVector{});
  latestField_.assign(count, MotionVector{});
  latestNumber_ = 0;
  olderDistance_ = latestDistance_ = 1;
}

void VectorPredictor::Update(const MotionVector* vectors, int pictureNumber, int referenceNumber) {
  olderField_ = latestField_;
  olderDistance_ = latestDistance_;
  std::copy(vectors, vectors + latestField_.size(), latestField_.begin());
  latestNumber_ = pictureNumber;
  latestDistance_ = pictureNumber - referenceNumber;
  // Project divides by this distance, so zero must not be stored.
  if (latestDistance_ == 0) latestDistance_ = 1;
}

void VectorPredictor::Project(MotionVector* out, int pictureNumber, int referenceNumber,
                              bool older) const {
  std::fill(out, out + latestField_.size(), MotionVector{});
  const std::vector<MotionVector>& field = older ? olderField_ : latestField_;
  const float distance = static_cast<float>(older ? olderDistance_ : latestDistance_);
  // 32 vector units make one macroblock. A vector of 32 measured over 3 pictures and projected 3
  // pictures on gives 32 * 3 / 96 = 1, so a block in column 5 lands in column 4.
  const float s = static_cast<float>(pictureNumber - latestNumber_) / (32.0f * distance);
  const float f = static_cast<float>(pictureNumber - referenceNumber) / distance;
  for (int y = 0; y < rows_; ++y) {
    for (int x = 0; x < columns_; ++x) {
      const MotionVector v = field[static_cast<std::size_t>(y * columns_ + x)];
      const int tx = static_cast<int>(static_cast<float>(x) + 0.5f - static_cast<float>(v.x) * s);
      const int ty = static_cast<int>(static_cast<float>(y) + 0.5f - static_cast<float>(v.y) * s);
      if (tx < 0 || ty < 0 || tx >= columns_ || ty >= rows_) continue;
      // When two blocks land on the same place the later one in raster order wins; places nobody
      // reaches keep the zero vector.
      out[ty * columns_ + tx] = {static_cast<int>(static_cast<float>(v.x) * f),
                                 static_cast<int>(static_cast<float>(v.y) * f)};
    }
  }
}

}  // namespace venc
