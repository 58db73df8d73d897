#include "mpeg_video_encoder/motion/vector_scaler.h"

#include <algorithm>

namespace venc {

void VectorScaler::Init(int columns_, int rows_) {
  columns = columns_;
  rows = rows_;
  motion.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), Motion{});
  stored = false;
}

void VectorScaler::Store(const MotionVector* vectors, int pictureNumber, int referenceNumber) {
  const float perPicture = 32.0f * static_cast<float>(pictureNumber - referenceNumber);
  if (perPicture == 0.0f) return;
  for (std::size_t i = 0; i < motion.size(); ++i) {
    motion[i] = {static_cast<float>(vectors[i].x) / perPicture,
                 static_cast<float>(vectors[i].y) / perPicture};
  }
  storedNumber = pictureNumber;
  stored = true;
}

void VectorScaler::Project(MotionVector* out, int newNumber, int referenceNumber) const {
  Clear(out);
  if (!stored) return;
  const float d = static_cast<float>(newNumber - storedNumber);
  const float span = 32.0f * static_cast<float>(newNumber - referenceNumber);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const Motion& m = motion[static_cast<std::size_t>(y * columns + x)];
      const int tx = static_cast<int>(static_cast<float>(x) - d * m.x + 0.5f);
      const int ty = static_cast<int>(static_cast<float>(y) - d * m.y + 0.5f);
      if (tx < 0 || ty < 0 || tx >= columns || ty >= rows) continue;
      out[ty * columns + tx] = {static_cast<int>(span * m.x), static_cast<int>(span * m.y)};
    }
  }
}

void VectorScaler::Scale(const MotionVector* in, MotionVector* out, float factor) const {
  for (std::size_t i = 0; i < motion.size(); ++i) {
    out[i] = {static_cast<int>(static_cast<float>(in[i].x) * factor),
              static_cast<int>(static_cast<float>(in[i].y) * factor)};
  }
}

void VectorScaler::Clear(MotionVector* out) const {
  std::fill(out, out + motion.size(), MotionVector{});
}

}  // namespace venc
