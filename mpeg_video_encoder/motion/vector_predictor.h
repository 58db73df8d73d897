#pragma once

#include "mpeg_video_encoder/common/motion_data.h"

#include <vector>

namespace venc {

// Start vectors of the adaptive analysis from the frame vectors of the last two P pictures.
class VectorPredictor {
 public:
  void Init(int columns, int rows);
  // After a P picture: its vectors become the latest field, the latest the older one.
  void Update(const MotionVector* vectors, int pictureNumber, int referenceNumber);
  void Project(MotionVector* out, int pictureNumber, int referenceNumber, bool older) const;

 private:
  int columns_ = 0, rows_ = 0;
  // Copies, so no picture has to outlive its use here.
  std::vector<MotionVector> olderField_, latestField_;
  int latestNumber_ = 0;
  int olderDistance_ = 1, latestDistance_ = 1;
};

}  // namespace venc
