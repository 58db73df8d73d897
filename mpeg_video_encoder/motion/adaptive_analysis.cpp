/*
 * Analyses one picture at a time: it finds interlaced macroblocks, searches motion against each
 * present reference, then settles the frame or field motion type and the vector extremes. The
 * setup object holds the current picture and its resolved references, and the classifier reads
 * them through a pointer to it. Results go into the picture's frame record and motion data, where
 * each step reads what earlier ones left, so the order in AnalysePicture matters. Init must run
 * first, since it fixes the macroblock count that pictures are checked against.
 */
#include "mpeg_video_encoder/motion/adaptive_analysis.h"

#include <algorithm>

namespace venc {

bool AdaptiveAnalysis::Init(const CodingSettings& settings, const VideoFormat& format) {
  setup_.Init(settings);
  // The classifier keeps this pointer, so a copied or moved AdaptiveAnalysis needs Init again
  // before use; otherwise its classifier would still refer to the setup of the old object.
  classifier_.Init(&setup_, format);
  searcher_.Init(format);
  columns_ = format.mbColumns;
  rows_ = format.mbRows;
  count_ = columns_ * rows_;
  predictor_.Init(columns_, rows_);
  const std::size_t n = static_cast<std::size_t>(count_);
  forwardStore_.assign(n, MotionVector{});
  backwardStore_.assign(n, MotionVector{});
  return true;
}

bool AdaptiveAnalysis::AnalysePicture(AnalysisPicture& picture) {
  const int type = picture.current.codingType;
  if (type < kIntraPicture || type > kBidirectionalPicture || picture.current.motion == nullptr)
    return false;
  // A picture of another size is refused here because the loops below index its arrays up to
  // count_. PreparePicture has to succeed before the setup accessors are used.
  if (picture.current.motion->Count() != count_ || !setup_.PreparePicture(picture)) return false;
  if (picture.current.bypass) {
    ZeroForwardVectors(picture);
    return true;
  }
  // This comes before the searches because it may rewrite the even rows of the picture in place,
  // and because SearchDirection reads the interlaced flags it sets.
  classifier_.DetectInterlace();
  if (type != kIntraPicture) SearchDirection(true);
  if (type == kBidirectionalPicture) SearchDirection(false);
  classifier_.ChooseAdaptive();
  // RecordExtremes reads the motion types to decide which vectors count, so they must be settled
  // before the loop below.
  ChooseMotionTypes();
  for (const bool forward : {true, false}) {
    if (type != kIntraPicture && setup_.Reference(forward) != nullptr)
      RecordExtremes(picture, forward, nullptr);
  }
  return true;
}

void AdaptiveAnalysis::SearchDirection(bool forward) {
  const PictureFacts* reference = setup_.Reference(forward);
  if (reference == nullptr) return;
  AnalysisPicture& picture = *setup_.Picture();
  MacroblockMotionData& motion = *picture.current.motion;
  std::fill(motion.Flags(forward), motion.Flags(forward) + count_, 0);
  // SearchMacroblock compares these zero-vector costs with its thresholds, so they must be in
  // place before the macroblock loop.
  classifier_.ZeroVectorCosts(forward);
  std::vector<MotionVector>& store = forward ? forwardStore_ : backwardStore_;
  predictor_.Project(store.data(), picture.current.number, reference->number, false);
  searcher_.SetPredictions(store.data());
  searcher_.Prepare(picture.current, *reference, picture.sizeCode, true);
  searcher_.SetEffort(setup_.Effort(), setup_.ReducedEffort(), picture.current.codingType);
  const std::uint8_t* interlaced = picture.current.record->InterlacedFlags();
  const bool fields = setup_.SecondFieldSearch() && motion.HasFieldVectors();
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c)
      SearchMacroblock(c, r, fields && interlaced[r * columns_ + c], forward);
  }
  // Only forward vectors of P pictures feed the predictor; B pictures use its projections without
  // changing them.
  if (picture.current.codingType == kPredictedPicture && forward) {
    predictor_.Update(motion.FrameVectors(true), picture.current.number, reference->number);
  }
}

void AdaptiveAnalysis::SearchMacroblock(int c, int r, bool interlaced, bool forward) {
  MacroblockMotionData& motion = *setup_.Picture()->current.motion;
  const SearchGeometry& g = setup_.Geometry();
  // For a 16x16 macroblock t is 512. The frame test uses 2 * t = 1024 over 256 samples and the
  // field test t over 128, so both allow an average difference of 4 per sample.
  const int t = 2 * g.blockWidth * g.frameHeight;
  const int i = r * columns_ + c;
  MotionVector& frame = motion.FrameVectors(forward)[i];
  frame = MotionVector{};
  if (!interlaced) {
    // At or below the limit the zero vector stands, together with the cost ZeroVectorCosts stored
    // for it.
    if (motion.FrameCosts(forward)[i] > 2 * t) searcher_.Search(c, r, kFrameSearch, true, nullptr);
    return;
  }
  MotionVector& first = motion.FirstFieldVectors(forward)[i];
  MotionVector& second = motion.SecondFieldVectors(forward)[i];
  first = second = MotionVector{};
  if (motion.FirstFieldCosts(forward)[i] <= t) return;
  searcher_.Search(c, r, kFirstFieldSearch, true, nullptr);
  const MotionVector start = first;
  searcher_.Search(c, r, kSecondFieldSearch, false, &start);
  // Field lines are two frame rows apart, so the vertical part doubles: a first-field vector (3,
  // -2) becomes the frame vector (3, -4).
  frame = {first.x, 2 * first.y};
  const int larger =
      std::max(motion.FirstFieldCosts(forward)[i], motion.SecondFieldCosts(forward)[i]);
  // The worse field stands for both: costs 300 and 450 give 900. The minimum keeps a large sum
  // from wrapping in 16 bits, so 40000 gives 65535 and not 14464.
  motion.FrameCosts(forward)[i] = static_cast<std::uint16_t>(std::min(2 * larger, 65535));
}

void AdaptiveAnalysis::ChooseMotionTypes() {
  AnalysisPicture& picture = *setup_.Picture();
  const MacroblockMotionData& motion = *picture.current.motion;
  FrameRecord& record = *picture.current.record;
  const bool fields = setup_.SecondFieldSearch() && motion.HasFieldVectors() &&
                      picture.current.codingType != kIntraPicture;
  const bool both = setup_.Reference(true) != nullptr && setup_.Reference(false) != nullptr;
  const bool forward = setup_.Reference(true) != nullptr;
  for (int i = 0; i < count_; ++i) {
    bool field = fields && record.InterlacedFlags()[i];
    if (field) {
      // Field motion is kept only if the two fields move differently in some present direction.
      // With a single reference, forward selects that one; with two, the backward pair must match
      // as well before the macroblock falls back to frame motion.
      bool equal = motion.FirstFieldVectors(forward)[i] == motion.SecondFieldVectors(forward)[i];
      if (both)
        equal = equal && motion.FirstFieldVectors(false)[i] == motion.SecondFieldVectors(false)[i];
      field = !equal;
    }
    record.MotionTypes()[i] = field ? 2 : 1;
  }
}

}  // namespace venc
