/*
 * Two steps over a picture's motion data: clearing the forward frame vectors, and gathering the
 * largest and smallest vector components per direction. The second depends on motion types that
 * were already chosen.
 */
#include "mpeg_video_encoder/motion/analysis_steps.h"

#include <algorithm>

namespace venc {

void ZeroForwardVectors(const AnalysisPicture& picture) {
  MacroblockMotionData& motion = *picture.current.motion;
  std::fill(motion.FrameVectors(true), motion.FrameVectors(true) + motion.Count(), MotionVector{});
}

void RecordExtremes(const AnalysisPicture& picture, bool forward, const std::uint8_t* include) {
  MacroblockMotionData& motion = *picture.current.motion;
  const std::int32_t* motionTypes = picture.current.record->MotionTypes();
  MotionVector& high = motion.Maximum(forward);
  MotionVector& low = motion.Minimum(forward);
  // Starting from zero means high is never negative and low never positive: vectors (4, -2) and
  // (6, 3) give high (6, 3) and low (0, -2).
  high = low = MotionVector{};
  auto take = [&](MotionVector v) {
    high = {std::max(high.x, v.x), std::max(high.y, v.y)};
    low = {std::min(low.x, v.x), std::min(low.y, v.y)};
  };
  for (int i = 0; i < motion.Count(); ++i) {
    // A null include counts every macroblock; otherwise a zero entry leaves that macroblock out.
    if (include != nullptr && !include[i]) continue;
    if (motionTypes[i] == 2 && motion.HasFieldVectors()) {
      const MotionVector first = motion.FirstFieldVectors(forward)[i];
      const MotionVector second = motion.SecondFieldVectors(forward)[i];
      take({first.x, 2 * first.y});
      take({second.x, 2 * second.y});
    } else {
      take(motion.FrameVectors(forward)[i]);
    }
  }
}

}  // namespace venc
