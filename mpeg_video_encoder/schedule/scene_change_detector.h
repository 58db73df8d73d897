#pragma once

namespace venc {

// Decides whether a picture starts a new scene: on every change of the
// delivered size, else from the caller's flag or from the jump of the mean
// block measure, never within the minimum distance of the previous cut.
class SceneChangeDetector {
 public:
  SceneChangeDetector(bool enabled, bool callerDecides, int minimumDistance);

  bool Decide(bool callerFlag, float measure, int sizeCode);

 private:
  static constexpr float kThreshold = 7.0f;

  bool enabled_;
  bool callerDecides_;
  int minimumDistance_;
  int sinceCut_ = 0;
  int lastSizeCode_ = -1;
  float lastMeasure_ = 0.0f;
};

}  // namespace venc
