#pragma once

#include "mpeg_video_encoder/common/coding_settings.h"
#include "mpeg_video_encoder/motion/analysis_picture.h"
#include "mpeg_video_encoder/motion/search_geometry.h"

namespace venc {

// Per picture: the search effort, the block geometry and which references are searched in
// which order.
class MotionSearchSetup {
 public:
  virtual ~MotionSearchSetup() = default;

  void Init(const CodingSettings& settings, const std::uint8_t* mask);
  void Init(const CodingSettings& settings) { Init(settings, nullptr); }
  void SetFixedEffort(int value);

  // False for an unknown size code.
  virtual bool PreparePicture(AnalysisPicture& picture);
  // Forgets the forward reference; the backward one becomes the only one.
  void DropForward();

  AnalysisPicture* Picture() const { return picture; }
  const PictureFacts* First() const { return first; }
  const PictureFacts* Second() const { return second; }
  const PictureFacts* Reference(bool forward) const;
  int Effort() const { return effort; }
  int ReducedEffort() const { return reducedEffort; }
  bool FieldSearch() const { return fieldSearch; }
  bool SecondFieldSearch() const { return secondFieldSearch; }
  const SearchGeometry& Geometry() const { return geometry; }
  const std::uint8_t* Mask() const { return mask; }
  const CodingSettings& Settings() const { return settings; }

 protected:
  virtual void SelectReferences();
  int CurrentEffort() const;
  void RecordReferencesInUse();

  CodingSettings settings;
  AnalysisPicture* picture = nullptr;
  const PictureFacts* forward = nullptr;
  const PictureFacts* backward = nullptr;
  const PictureFacts* first = nullptr;
  const PictureFacts* second = nullptr;
  int effort = 0;
  int reducedEffort = 0;
  bool fixedEffort = false;
  int fixedValue = 0;
  int oneReferenceLimit = 5;
  bool fieldSearch = false;
  bool secondFieldSearch = false;
  SearchGeometry geometry;
  const std::uint8_t* mask = nullptr;
};

// The adaptive analysis's setup: twice the effort in P pictures, both references always, and
// both field flags from the first one.
class AdaptiveMotionSearchSetup : public MotionSearchSetup {
 public:
  bool PreparePicture(AnalysisPicture& picture) override;

 protected:
  void SelectReferences() override;
};

}  // namespace venc
