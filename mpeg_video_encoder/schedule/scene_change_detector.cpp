/*
 * Carries the last measure, size code and distance counter between Decide calls, so pictures must
 * come in order, once each.
 */
#include "mpeg_video_encoder/schedule/scene_change_detector.h"

#include <cmath>

namespace venc {

SceneChangeDetector::SceneChangeDetector(bool enabled, bool callerDecides, int minimumDistance)
    : enabled_(enabled), callerDecides_(callerDecides), minimumDistance_(minimumDistance) {}

bool SceneChangeDetector::Decide(bool callerFlag, float measure, int sizeCode) {
  const float previous = lastMeasure_;
  lastMeasure_ = measure;
  if (sizeCode != lastSizeCode_) {
    lastSizeCode_ = sizeCode;
    sinceCut_ = 0;
    return true;
  }
  const int old = sinceCut_++;
  // With minimumDistance_ 2 the three pictures after a cut see 0, 1 and 2 here and are refused.
  if (old <= minimumDistance_ || !enabled_) return false;
  if (callerDecides_) {
    if (callerFlag) sinceCut_ = 0;
    return callerFlag;
  }
  if (std::fabs(measure - previous) > kThreshold) {
    sinceCut_ = 0;
    return true;
  }
  return false;
}

}  // namespace venc
