#include "mpeg_video_encoder/schedule/scene_change_detector.h"

#include <cmath>

namespace venc {

SceneChangeDetector::SceneChangeDetector(bool enabled_, bool callerDecides_, int minimumDistance_)
    : enabled(enabled_), callerDecides(callerDecides_), minimumDistance(minimumDistance_) {}

bool SceneChangeDetector::Decide(bool callerFlag, float measure, int sizeCode) {
  const float previous = lastMeasure;
  lastMeasure = measure;
  if (sizeCode != lastSizeCode) {
    lastSizeCode = sizeCode;
    sinceCut = 0;
    return true;
  }
  const int old = sinceCut++;
  if (old <= minimumDistance || !enabled) return false;
  if (callerDecides) {
    if (callerFlag) sinceCut = 0;
    return callerFlag;
  }
  if (std::fabs(measure - previous) > kThreshold) {
    sinceCut = 0;
    return true;
  }
  return false;
}

}  // namespace venc
