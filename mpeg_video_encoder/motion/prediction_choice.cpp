/*
 * Picks intra, forward, backward or bidirectional prediction for the macroblocks of a picture and
 * stores mode and cost in its frame record. ChooseAdaptive and ChoosePlain look at the coding type
 * and the available references, then hand over to one of three loops. These weigh the costs left
 * by the motion search against the macroblock's activity, which serves as the intra cost. The
 * bidirectional cost is computed on demand from pointers that PrepareBidirectional caches for the
 * current picture, so that call must come before any BidirectionalCost.
 */
#include "mpeg_video_encoder/motion/macroblock_classifier.h"

namespace venc {

ModeChoice ChooseOfTwoDirections(std::uint16_t f, std::uint16_t k, std::uint16_t a,
                                 std::uint16_t bi) {
  // Takes the minimum of all four costs, then finds its owner by comparing in order of preference.
  // Costs f = 300, k = 320, a = 500, bi = 250 give 250 and both directions; with bi = 300 the
  // minimum equals f and forward wins.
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
  const MacroblockMotionData& motion = *setup_->Picture()->current.motion;
  const std::uint16_t* costs = motion.FrameCosts(forward);
  const std::uint8_t* flags = motion.Flags(forward);
  const std::uint8_t* changed = record.ChangeFlags();
  const std::uint16_t* activities = record.Activities();
  const int direction = forward ? kForwardMode : kBackwardMode;
  for (int i = 0; i < count_; ++i) {
    std::int32_t& mode = record.PredictionModes()[i];
    std::uint16_t& chosen = record.ChosenCosts()[i];
    if (plain && !changed[i]) {
      mode = direction;  // the analysis gave it the zero vector and cost 0
      continue;
    }
    // The comparison is strict, so equal cost and activity give intra. In the adaptive analysis a
    // set direction flag overrides the comparison.
    const bool predicted = (!plain && flags[i]) || costs[i] < activities[i];
    mode = predicted ? direction : kIntraMode;
    chosen = predicted ? costs[i] : activities[i];
  }
}

void MacroblockClassifier::ChooseIntra() {
  FrameRecord& record = Record();
  for (int i = 0; i < count_; ++i) {
    record.PredictionModes()[i] = kIntraMode;
    record.ChosenCosts()[i] = record.Activities()[i];
  }
}

// Both references: a macroblock the analysis settled on one direction keeps it (the adaptive
// analysis's direction flags, the plain analysis's unchanged macroblocks), the others weigh
// forward, backward, intra and both.
void MacroblockClassifier::ChooseBidirectional(bool plain) {
  // Needs both references, since it dereferences each of them, and must precede the loop because
  // BidirectionalCost reads only the cached context.
  PrepareBidirectional();
  FrameRecord& record = Record();
  const MacroblockMotionData& motion = *setup_->Picture()->current.motion;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const int i = r * columns_ + c;
      const std::uint16_t f = motion.FrameCosts(true)[i], k = motion.FrameCosts(false)[i];
      ModeChoice choice;
      if (plain ? !record.ChangeFlags()[i] : motion.Flags(true)[i] != 0) {
        choice = {kForwardMode, f};
      } else if (!plain && motion.Flags(false)[i]) {
        choice = {kBackwardMode, k};
      } else {
        const std::uint16_t a = record.Activities()[i];
        // The costly two-block comparison runs only if both single directions already beat intra.
        // Otherwise 65535 stands in, which cannot win: f = 300, k = 450, a = 400 yields forward
        // without touching any samples.
        choice = ChooseOfTwoDirections(f, k, a, a > f && a > k ? BidirectionalCost(c, r) : 65535);
      }
      record.PredictionModes()[i] = choice.mode;
      record.ChosenCosts()[i] = choice.cost;
    }
  }
}

void MacroblockClassifier::ChooseAdaptive() {
  const bool hasForward = setup_->Reference(true) != nullptr;
  const bool hasBackward = setup_->Reference(false) != nullptr;
  if (setup_->Picture()->current.codingType == kIntraPicture || (!hasForward && !hasBackward)) {
    ChooseIntra();
  } else if (hasForward && hasBackward) {
    ChooseBidirectional(false);
  } else {
    ChooseOneReference(hasForward, false);
  }
}

void MacroblockClassifier::ChoosePlain() {
  const AnalysisPicture& picture = *setup_->Picture();
  const PictureFacts* first = setup_->First();
  if (picture.current.codingType == kIntraPicture || first == nullptr) {
    ChooseIntra();
  } else if (setup_->Second() != nullptr) {
    ChooseBidirectional(true);
  } else {
    // Uses the same display-order test as SearchDirection, so the costs are read from the array
    // that the search filled.
    ChooseOneReference(picture.current.number > first->number, true);
  }
}

// The cached pointers belong to the current picture and its references, so this has to run again
// for every picture that needs bidirectional costs.
void MacroblockClassifier::PrepareBidirectional() {
  const SearchGeometry& g = setup_->Geometry();
  const FrameRecord& record = Record();
  const MacroblockMotionData& motion = *setup_->Picture()->current.motion;
  bi_.h = g.h;
  bi_.v = g.v;
  bi_.frame = {g.blockWidth, g.frameHeight};
  bi_.field = {g.blockWidth, g.fieldHeight};
  bi_.stride = record.LumaStride();
  for (int d = 0; d < 2; ++d) {
    const bool forward = d == 0;
    bi_.frameVectors[d] = motion.FrameVectors(forward);
    bi_.firstVectors[d] = motion.FirstFieldVectors(forward);
    bi_.secondVectors[d] = motion.SecondFieldVectors(forward);
    bi_.references[d] = setup_->Reference(forward)->record->Luma();
  }
  bi_.current = record.Luma();
  // Field vectors are used only if the second field was searched too and the motion data holds
  // them; otherwise interlaced macroblocks are costed with frame vectors.
  bi_.secondFieldSearch = setup_->SecondFieldSearch() && motion.HasFieldVectors();
  bi_.interlaced = record.InterlacedFlags();
}

// Vectors at full-sample precision: shifting by the factor drops the half-sample part.
std::uint16_t MacroblockClassifier::FieldPairCost(int c, int r,
                                                  const MotionVector* const vectors[2][2]) const {
  const int i = r * columns_ + c;
  const int s = bi_.stride;
  int total = 0;
  // Field 0 covers the even lines and field 1 the odd ones: the start moves down one line and the
  // doubled stride skips the other field.
  for (int field = 0; field < 2; ++field) {
    const int down = field * s;
    const std::uint8_t* cur =
        bi_.current + r * 2 * bi_.field.height * s + c * bi_.field.width + down;
    const std::uint8_t* blocks[2];
    for (int d = 0; d < 2; ++d) {
      const MotionVector mv = vectors[field][d][i];
      // The vertical vector counts field lines, hence the factor 2 * s. The shift also covers
      // reduced storage: x = 12 moves 6 samples with factor 1, but 3 stored samples with factor 2.
      blocks[d] = bi_.references[d] + ((mv.y >> bi_.v) + r * bi_.field.height) * 2 * s +
                  (mv.x >> bi_.h) + c * bi_.field.width + down;
    }
    total += kernels_.SadBidirectional(cur, blocks[0], blocks[1], bi_.field, 2 * s);
  }
  // Two 16x8 fields of 8-bit samples differ by at most 256 * 255 = 65280 in total, which fits in
  // 16 bits.
  return static_cast<std::uint16_t>(total);
}

std::uint16_t MacroblockClassifier::BidirectionalCost(int c, int r) const {
  const int i = r * columns_ + c;
  if (bi_.secondFieldSearch && bi_.interlaced[i]) {
    const MotionVector* const vectors[2][2] = {{bi_.firstVectors[0], bi_.firstVectors[1]},
                                               {bi_.secondVectors[0], bi_.secondVectors[1]}};
    return FieldPairCost(c, r, vectors);
  }
  const int s = bi_.stride;
  const std::uint8_t* cur = bi_.current + r * bi_.frame.height * s + c * bi_.frame.width;
  const std::uint8_t* blocks[2];
  for (int d = 0; d < 2; ++d) {
    const MotionVector mv = bi_.frameVectors[d][i];
    blocks[d] = bi_.references[d] + ((mv.y >> bi_.v) + r * bi_.frame.height) * s + (mv.x >> bi_.h) +
                c * bi_.frame.width;
  }
  return kernels_.SadBidirectional(cur, blocks[0], blocks[1], bi_.frame, s);
}

}  // namespace venc
