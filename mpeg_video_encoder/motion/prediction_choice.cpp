#include "mpeg_video_encoder/motion/macroblock_classifier.h"

namespace venc {

ModeChoice ChooseOfTwoDirections(std::uint16_t f, std::uint16_t k, std::uint16_t a,
                                 std::uint16_t bi) {
  const std::uint16_t m1 = bi < a ? bi : a;
  const std::uint16_t m2 = f < k ? f : k;
  const std::uint16_t chosen = m1 >= m2 ? m2 : m1;
  const int mode = f == chosen   ? kForwardMode
                   : k == chosen ? kBackwardMode
                   : a == chosen ? kIntraMode
                                 : kBothMode;
  return {mode, chosen};
}

void MacroblockClassifier::ChooseOneReference(bool forward, bool plain) {
  FrameRecord& record = Record();
  const MacroblockMotionData& motion = *setup->Picture()->current.motion;
  const std::uint16_t* costs = motion.FrameCosts(forward);
  const std::uint8_t* flags = motion.Flags(forward);
  const std::uint8_t* changed = record.ChangeFlags();
  const std::uint16_t* activities = record.Activities();
  const int direction = forward ? kForwardMode : kBackwardMode;
  for (int i = 0; i < count; ++i) {
    std::int32_t& mode = record.PredictionModes()[i];
    std::uint16_t& chosen = record.ChosenCosts()[i];
    if (plain && !changed[i]) {
      mode = direction;  // the analysis gave it the zero vector and cost 0
      continue;
    }
    const bool predicted = (!plain && flags[i]) || costs[i] < activities[i];
    mode = predicted ? direction : kIntraMode;
    chosen = predicted ? costs[i] : activities[i];
  }
}

void MacroblockClassifier::ChooseIntra() {
  FrameRecord& record = Record();
  for (int i = 0; i < count; ++i) {
    record.PredictionModes()[i] = kIntraMode;
    record.ChosenCosts()[i] = record.Activities()[i];
  }
}

// Both references: a macroblock the analysis settled on one direction keeps it (the adaptive
// analysis's direction flags, the plain analysis's unchanged macroblocks), the others weigh
// forward, backward, intra and both.
void MacroblockClassifier::ChooseBidirectional(bool plain) {
  PrepareBidirectional();
  FrameRecord& record = Record();
  const MacroblockMotionData& motion = *setup->Picture()->current.motion;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int i = r * columns + c;
      const std::uint16_t f = motion.FrameCosts(true)[i], k = motion.FrameCosts(false)[i];
      ModeChoice choice;
      if (plain ? !record.ChangeFlags()[i] : motion.Flags(true)[i] != 0) {
        choice = {kForwardMode, f};
      } else if (!plain && motion.Flags(false)[i]) {
        choice = {kBackwardMode, k};
      } else {
        const std::uint16_t a = record.Activities()[i];
        choice = ChooseOfTwoDirections(f, k, a, a > f && a > k ? BidirectionalCost(c, r) : 65535);
      }
      record.PredictionModes()[i] = choice.mode;
      record.ChosenCosts()[i] = choice.cost;
    }
  }
}

void MacroblockClassifier::ChooseAdaptive() {
  const bool hasForward = setup->Reference(true) != nullptr;
  const bool hasBackward = setup->Reference(false) != nullptr;
  if (setup->Picture()->current.codingType == kIntraPicture || (!hasForward && !hasBackward)) {
    ChooseIntra();
  } else if (hasForward && hasBackward) {
    ChooseBidirectional(false);
  } else {
    ChooseOneReference(hasForward, false);
  }
}

void MacroblockClassifier::ChoosePlain() {
  const AnalysisPicture& picture = *setup->Picture();
  const PictureFacts* first = setup->First();
  if (picture.current.codingType == kIntraPicture || first == nullptr) {
    ChooseIntra();
  } else if (setup->Second() != nullptr) {
    ChooseBidirectional(true);
  } else {
    ChooseOneReference(picture.current.number > first->number, true);
  }
}

void MacroblockClassifier::PrepareBidirectional() {
  const SearchGeometry& g = setup->Geometry();
  const FrameRecord& record = Record();
  const MacroblockMotionData& motion = *setup->Picture()->current.motion;
  bi.h = g.h;
  bi.v = g.v;
  bi.frame = {g.blockWidth, g.frameHeight};
  bi.field = {g.blockWidth, g.fieldHeight};
  bi.stride = record.LumaStride();
  for (int d = 0; d < 2; ++d) {
    const bool forward = d == 0;
    bi.frameVectors[d] = motion.FrameVectors(forward);
    bi.firstVectors[d] = motion.FirstFieldVectors(forward);
    bi.secondVectors[d] = motion.SecondFieldVectors(forward);
    bi.references[d] = setup->Reference(forward)->record->Luma();
  }
  bi.current = record.Luma();
  bi.secondFieldSearch = setup->SecondFieldSearch() && motion.HasFieldVectors();
  bi.interlaced = record.InterlacedFlags();
}

// Vectors at full-sample precision: shifting by the factor drops the half-sample part.
std::uint16_t MacroblockClassifier::FieldPairCost(int c, int r,
                                                  const MotionVector* const vectors[2][2]) const {
  const int i = r * columns + c;
  const int s = bi.stride;
  int total = 0;
  for (int field = 0; field < 2; ++field) {
    const int down = field * s;
    const std::uint8_t* cur = bi.current + r * 2 * bi.field.height * s + c * bi.field.width + down;
    const std::uint8_t* blocks[2];
    for (int d = 0; d < 2; ++d) {
      const MotionVector mv = vectors[field][d][i];
      blocks[d] = bi.references[d] + ((mv.y >> bi.v) + r * bi.field.height) * 2 * s +
                  (mv.x >> bi.h) + c * bi.field.width + down;
    }
    total += kernels.SadBidirectional(cur, blocks[0], blocks[1], bi.field, 2 * s);
  }
  return static_cast<std::uint16_t>(total);
}

std::uint16_t MacroblockClassifier::BidirectionalCost(int c, int r) const {
  const int i = r * columns + c;
  if (bi.secondFieldSearch && bi.interlaced[i]) {
    const MotionVector* const vectors[2][2] = {{bi.firstVectors[0], bi.firstVectors[1]},
                                               {bi.secondVectors[0], bi.secondVectors[1]}};
    return FieldPairCost(c, r, vectors);
  }
  const int s = bi.stride;
  const std::uint8_t* cur = bi.current + r * bi.frame.height * s + c * bi.frame.width;
  const std::uint8_t* blocks[2];
  for (int d = 0; d < 2; ++d) {
    const MotionVector mv = bi.frameVectors[d][i];
    blocks[d] = bi.references[d] + ((mv.y >> bi.v) + r * bi.frame.height) * s + (mv.x >> bi.h) +
                c * bi.frame.width;
  }
  return kernels.SadBidirectional(cur, blocks[0], blocks[1], bi.frame, s);
}

}  // namespace venc
