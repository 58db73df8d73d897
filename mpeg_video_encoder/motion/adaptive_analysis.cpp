#include "mpeg_video_encoder/motion/adaptive_analysis.h"

#include <algorithm>

namespace venc {

bool AdaptiveAnalysis::Init(const CodingSettings& settings, const VideoFormat& format) {
  setup.Init(settings);
  classifier.Init(&setup, format);
  searcher.Init(format);
  columns = format.mbColumns;
  rows = format.mbRows;
  count = columns * rows;
  predictor.Init(columns, rows);
  const std::size_t n = static_cast<std::size_t>(count);
  forwardStore.assign(n, MotionVector{});
  backwardStore.assign(n, MotionVector{});
  return true;
}

bool AdaptiveAnalysis::AnalysePicture(AnalysisPicture& picture) {
  const int type = picture.current.codingType;
  if (type < kIntraPicture || type > kBidirectionalPicture || picture.current.motion == nullptr)
    return false;
  if (picture.current.motion->Count() != count || !setup.PreparePicture(picture)) return false;
  if (picture.current.bypass) {
    ZeroForwardVectors(picture);
    return true;
  }
  classifier.DetectInterlace();
  if (type != kIntraPicture) SearchDirection(true);
  if (type == kBidirectionalPicture) SearchDirection(false);
  classifier.ChooseAdaptive();
  ChooseMotionTypes();
  for (const bool forward : {true, false}) {
    if (type != kIntraPicture && setup.Reference(forward) != nullptr)
      RecordExtremes(picture, forward, nullptr);
  }
  return true;
}

void AdaptiveAnalysis::SearchDirection(bool forward) {
  const PictureFacts* reference = setup.Reference(forward);
  if (reference == nullptr) return;
  AnalysisPicture& picture = *setup.Picture();
  MacroblockMotionData& motion = *picture.current.motion;
  std::fill(motion.Flags(forward), motion.Flags(forward) + count, 0);
  classifier.ZeroVectorCosts(forward);
  std::vector<MotionVector>& store = forward ? forwardStore : backwardStore;
  predictor.Project(store.data(), picture.current.number, reference->number, false);
  searcher.SetPredictions(store.data());
  searcher.Prepare(picture.current, *reference, picture.sizeCode, true);
  searcher.SetEffort(setup.Effort(), setup.ReducedEffort(), picture.current.codingType);
  const std::uint8_t* interlaced = picture.current.record->InterlacedFlags();
  const bool fields = setup.SecondFieldSearch() && motion.HasFieldVectors();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c)
      SearchMacroblock(c, r, fields && interlaced[r * columns + c], forward);
  }
  if (picture.current.codingType == kPredictedPicture && forward) {
    predictor.Update(motion.FrameVectors(true), picture.current.number, reference->number);
  }
}

void AdaptiveAnalysis::SearchMacroblock(int c, int r, bool interlaced, bool forward) {
  MacroblockMotionData& motion = *setup.Picture()->current.motion;
  const SearchGeometry& g = setup.Geometry();
  const int t = 2 * g.blockWidth * g.frameHeight;
  const int i = r * columns + c;
  MotionVector& frame = motion.FrameVectors(forward)[i];
  frame = MotionVector{};
  if (!interlaced) {
    if (motion.FrameCosts(forward)[i] > 2 * t) searcher.Search(c, r, kFrameSearch, true, nullptr);
    return;
  }
  MotionVector& first = motion.FirstFieldVectors(forward)[i];
  MotionVector& second = motion.SecondFieldVectors(forward)[i];
  first = second = MotionVector{};
  if (motion.FirstFieldCosts(forward)[i] <= t) return;
  searcher.Search(c, r, kFirstFieldSearch, true, nullptr);
  const MotionVector start = first;
  searcher.Search(c, r, kSecondFieldSearch, false, &start);
  frame = {first.x, 2 * first.y};
  const int larger =
      std::max(motion.FirstFieldCosts(forward)[i], motion.SecondFieldCosts(forward)[i]);
  motion.FrameCosts(forward)[i] = static_cast<std::uint16_t>(std::min(2 * larger, 65535));
}

void AdaptiveAnalysis::ChooseMotionTypes() {
  AnalysisPicture& picture = *setup.Picture();
  const MacroblockMotionData& motion = *picture.current.motion;
  FrameRecord& record = *picture.current.record;
  const bool fields = setup.SecondFieldSearch() && motion.HasFieldVectors() &&
                      picture.current.codingType != kIntraPicture;
  const bool both = setup.Reference(true) != nullptr && setup.Reference(false) != nullptr;
  const bool forward = setup.Reference(true) != nullptr;
  for (int i = 0; i < count; ++i) {
    bool field = fields && record.InterlacedFlags()[i];
    if (field) {
      bool equal = motion.FirstFieldVectors(forward)[i] == motion.SecondFieldVectors(forward)[i];
      if (both)
        equal = equal && motion.FirstFieldVectors(false)[i] == motion.SecondFieldVectors(false)[i];
      field = !equal;
    }
    record.MotionTypes()[i] = field ? 2 : 1;
  }
}

}  // namespace venc
