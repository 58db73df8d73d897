#include "mpeg_video_encoder/motion/vector_predictor.h"

#include <algorithm>

namespace venc {

void VectorPredictor::Init(int columns_, int rows_) {
  columns = columns_;
  rows = rows_;
  const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  olderField.assign(count, MotionVector{});
  latestField.assign(count, MotionVector{});
  latestNumber = 0;
  olderDistance = latestDistance = 1;
}

void VectorPredictor::Update(const MotionVector* vectors, int pictureNumber, int referenceNumber) {
  olderField = latestField;
  olderDistance = latestDistance;
  std::copy(vectors, vectors + latestField.size(), latestField.begin());
  latestNumber = pictureNumber;
  latestDistance = pictureNumber - referenceNumber;
  if (latestDistance == 0) latestDistance = 1;
}

void VectorPredictor::Project(MotionVector* out, int pictureNumber, int referenceNumber,
                              bool older) const {
  std::fill(out, out + latestField.size(), MotionVector{});
  const std::vector<MotionVector>& field = older ? olderField : latestField;
  const float distance = static_cast<float>(older ? olderDistance : latestDistance);
  const float s = static_cast<float>(pictureNumber - latestNumber) / (32.0f * distance);
  const float f = static_cast<float>(pictureNumber - referenceNumber) / distance;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const MotionVector v = field[static_cast<std::size_t>(y * columns + x)];
      const int tx = static_cast<int>(static_cast<float>(x) + 0.5f - static_cast<float>(v.x) * s);
      const int ty = static_cast<int>(static_cast<float>(y) + 0.5f - static_cast<float>(v.y) * s);
      if (tx < 0 || ty < 0 || tx >= columns || ty >= rows) continue;
      out[ty * columns + tx] = {static_cast<int>(static_cast<float>(v.x) * f),
                                static_cast<int>(static_cast<float>(v.y) * f)};
    }
  }
}

}  // namespace venc
