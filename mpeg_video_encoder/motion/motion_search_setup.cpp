/*
 * Derives the per-picture search parameters: effort, block geometry, field-search flags and the
 * references with their search order. PreparePicture computes the effort before it calls the
 * virtual SelectReferences, since the base version decides by effort whether a second reference is
 * kept. The adaptive variant reuses that sequence, then adjusts the result. The reference pointers
 * point into the caller's AnalysisPicture, so they are valid only as long as that object lives.
 */
#include "mpeg_video_encoder/motion/motion_search_setup.h"

#include "mpeg_video_encoder/common/encoder_preset.h"

namespace venc {

void MotionSearchSetup::Init(const CodingSettings& settings_, const std::uint8_t* mask_) {
  settings = settings_;
  mask = mask_;
}

void MotionSearchSetup::SetFixedEffort(int value) {
  fixedEffort = true;
  fixedValue = value;
}

int MotionSearchSetup::CurrentEffort() const {
  if (fixedEffort || settings.preset == nullptr) return fixedValue;
  return settings.preset->GetCurrentEffort();
}

const PictureFacts* MotionSearchSetup::Reference(bool forwardDirection) const {
  return forwardDirection ? forward : backward;
}

bool MotionSearchSetup::PreparePicture(AnalysisPicture& picture_) {
  picture = &picture_;
  effort = CurrentEffort();
  // Effort above 10 counts half: 20 gives 15, while 10 and anything lower stay unchanged.
  reducedEffort = effort < 10 ? effort : (effort - 10) / 2 + 10;
  if (!GeometryForSizeCode(picture_.sizeCode, &geometry)) return false;
  SelectReferences();
  const bool fieldSizes = geometry.sizeCode == 7 || geometry.sizeCode == 8;
  const EncoderPreset* preset = settings.preset;
  fieldSearch = fieldSizes && preset != nullptr && preset->GetFirstFieldSearchFlag();
  // The preset is dereferenced here without a test because fieldSearch is true only when it is
  // non-null.
  secondFieldSearch = fieldSearch && preset->GetFieldSearchFlag();
  return true;
}

void MotionSearchSetup::RecordReferencesInUse() {
  MacroblockMotionData* motion = picture->current.motion;
  if (motion == nullptr) return;
  motion->forwardInUse = forward != nullptr;
  motion->backwardInUse = backward != nullptr;
}

void MotionSearchSetup::SelectReferences() {
  forward = picture->forward.Present() ? &picture->forward : nullptr;
  backward = picture->backward.Present() ? &picture->backward : nullptr;
  first = forward != nullptr ? forward : backward;
  second = nullptr;
  if (forward != nullptr && backward != nullptr) {
    const int number = picture->current.number;
    // The reference further away in display order goes first, and a tie goes to the backward one:
    // picture 5 with references 4 and 7 compares 2 >= 1 and starts with 7. At low effort the
    // nearer one is then dropped altogether.
    const bool backwardFirst = backward->number - number >= number - forward->number;
    first = backwardFirst ? backward : forward;
    second = backwardFirst ? forward : backward;
    if (effort <= oneReferenceLimit) {
      (backwardFirst ? forward : backward) = nullptr;
      second = nullptr;
    }
  }
  // Runs after the low-effort drop so that the in-use marks match the references really kept.
  RecordReferencesInUse();
}

void MotionSearchSetup::DropForward() {
  if (forward == nullptr) return;
  forward = nullptr;
  first = backward;
  second = nullptr;
  if (picture->current.motion != nullptr) picture->current.motion->forwardInUse = 0;
}

bool AdaptiveMotionSearchSetup::PreparePicture(AnalysisPicture& picture) {
  if (!MotionSearchSetup::PreparePicture(picture)) return false;
  // Effort 12 in a P picture becomes a full effort of 24 and a reduced one of 12; the base class's
  // halving is overwritten.
  if (picture.current.codingType == kPredictedPicture) {
    reducedEffort = effort;
    effort *= 2;
  }
  secondFieldSearch = fieldSearch;
  return true;
}

void AdaptiveMotionSearchSetup::SelectReferences() {
  forward = picture->forward.Present() ? &picture->forward : nullptr;
  backward = picture->backward.Present() ? &picture->backward : nullptr;
  first = forward != nullptr ? forward : backward;
  second = forward != nullptr ? backward : nullptr;
  RecordReferencesInUse();
}

}  // namespace venc
