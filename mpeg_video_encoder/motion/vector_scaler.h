#pragma once

#include "mpeg_video_encoder/common/motion_data.h"

#include <vector>

namespace venc {

// Start vectors of the plain analysis: the motion of the last P picture per picture interval,
// carried along its own direction to where it lands in a later picture.
class VectorScaler {
 public:
  void Init(int columns, int rows);
  void Store(const MotionVector* vectors, int pictureNumber, int referenceNumber);
  void Project(MotionVector* out, int newNumber, int referenceNumber) const;
  void Scale(const MotionVector* in, MotionVector* out, float factor) const;
  void Clear(MotionVector* out) const;

 private:
  struct Motion {
    float x = 0.0f;
    float y = 0.0f;
  };

  int columns_ = 0, rows_ = 0;
  std::vector<Motion> motion_;
  int storedNumber_ = 0;
  bool stored_ = false;
};

}  // namespace venc
