/*
 * Keeps one motion field as a speed in macroblocks per picture, so that it can be projected over a
 * different picture distance. Store does the normalising, Project moves the blocks and turns speed
 * back into vectors, and Scale and Clear work on caller arrays, which must hold one vector per
 * macroblock.
 */
#include "mpeg_video_encoder/motion/vector_scaler.h"

#include <algorithm>

namespace venc {

void VectorScaler::Init(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  motion_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), Motion{});
  stored_ = false;
}

void VectorScaler::Store(const MotionVector* vectors, int pictureNumber, int referenceNumber) {
  const float perPicture = 32.0f * static_cast<float>(pictureNumber - referenceNumber);
  // With no distance there is no speed to derive; the field stored before stays in use.
  if (perPicture == 0.0f) return;
  for (std::size_t i = 0; i < motion_.size(); ++i) {
    motion_[i] = {static_cast<float>(vectors[i].x) / perPicture,
                  static_cast<float>(vectors[i].y) / perPicture};
  }
  storedNumber_ = pictureNumber;
  stored_ = true;
}

void VectorScaler::Project(MotionVector* out, int newNumber, int referenceNumber) const {
  Clear(out);
  // Until something is stored, the prediction is all zero vectors.
  if (!stored_) return;
  const float d = static_cast<float>(newNumber - storedNumber_);
  const float span = 32.0f * static_cast<float>(newNumber - referenceNumber);
  for (int y = 0; y < rows_; ++y) {
    for (int x = 0; x < columns_; ++x) {
      const Motion& m = motion_[static_cast<std::size_t>(y * columns_ + x)];
      // A vector of -64 stored over 2 pictures is a speed of -1. Two pictures later, column 3
      // moves to 3 + 2 + 0.5 and truncates to 5; with the reference 2 pictures back the vector is
      // 64 * -1 = -64.
      const int tx = static_cast<int>(static_cast<float>(x) - d * m.x + 0.5f);
      const int ty = static_cast<int>(static_cast<float>(y) - d * m.y + 0.5f);
      if (tx < 0 || ty < 0 || tx >= columns_ || ty >= rows_) continue;
      out[ty * columns_ + tx] = {static_cast<int>(span * m.x), static_cast<int>(span * m.y)};
    }
  }
}

// Results truncate toward zero, so 5 and -5 halved give 2 and -2.
void VectorScaler::Scale(const MotionVector* in, MotionVector* out, float factor) const {
  for (std::size_t i = 0; i < motion_.size(); ++i) {
    out[i] = {static_cast<int>(static_cast<float>(in[i].x) * factor),
              static_cast<int>(static_cast<float>(in[i].y) * factor)};
  }
}

void VectorScaler::Clear(MotionVector* out) const {
  std::fill(out, out + motion_.size(), MotionVector{});
}

}  // namespace venc
