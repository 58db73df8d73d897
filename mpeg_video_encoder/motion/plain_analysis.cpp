/*
 * Analyses a picture with a single fixed effort: it marks changed macroblocks, searches vectors
 * for those alone, then lets the classifier choose prediction modes. The steps depend on this
 * order, since the search reads the change flags and the classifier reads the costs that the
 * search leaves in the motion data. Vectors of P pictures go to the scaler, which supplies
 * starting vectors for later searches. Change flags stay in the frame record, where pictures that
 * use this one as reference read them again.
 */
#include "mpeg_video_encoder/motion/plain_analysis.h"

#include <algorithm>

namespace venc {

namespace {

// Rounds toward minus infinity, unlike plain division: -1 / 32 gives -1 and -33 / 32 gives -2, so
// blocks reaching past the left or top edge get negative macroblock indices instead of index 0.
int FloorDiv(int value, int divisor) {
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

}  // namespace

bool PlainAnalysis::Init(const CodingSettings& settings, const VideoFormat& format) {
  setup_.Init(settings, settings.macroblockMask);
  // Zero in the settings selects effort 12. Fixing the effort also keeps CurrentEffort from asking
  // the preset.
  setup_.SetFixedEffort(settings.fixedEffort != 0 ? settings.fixedEffort : 12);
  classifier_.Init(&setup_, format);
  matcher_.Init(format, format.maxFCodes, format.kernels);
  columns_ = format.mbColumns;
  rows_ = format.mbRows;
  count_ = columns_ * rows_;
  scaler_.Init(columns_, rows_);
  return true;
}

bool PlainAnalysis::AnalysePicture(AnalysisPicture& picture) {
  const int type = picture.current.codingType;
  if (type < kIntraPicture || type > kBidirectionalPicture || picture.current.motion == nullptr)
    return false;
  FrameRecord& record = *picture.current.record;
  // Frame coding is the default for all macroblocks, and it is written before the checks below, so
  // it holds even when they return false.
  std::fill(record.InterlacedFlags(), record.InterlacedFlags() + count_, 0);
  std::fill(record.MotionTypes(), record.MotionTypes() + count_, 1);
  record.SetInterlacedCount(0);
  if (picture.current.motion->Count() != count_ || !setup_.PreparePicture(picture)) return false;
  // A bypassed picture succeeds here without change marking, search or mode choice.
  if (picture.current.bypass) {
    ZeroForwardVectors(picture);
    return true;
  }
  // The backward reference has priority. When it exists the forward one is dropped, so change
  // marking, search and mode choice all work with the same single reference.
  const PictureFacts* compared = setup_.Reference(false);
  if (compared != nullptr) {
    setup_.DropForward();
  } else {
    compared = setup_.Reference(true);
  }
  MarkChanges(compared);
  if (type != kIntraPicture && setup_.First() != nullptr) {
    SearchDirection(*setup_.First(), true);
    if (setup_.Second() != nullptr) SearchDirection(*setup_.Second(), false);
    if (type == kPredictedPicture) {
      scaler_.Store(picture.current.motion->FrameVectors(true), picture.current.number,
                    setup_.First()->number);
    }
  }
  classifier_.ChoosePlain();
  for (const bool forward : {true, false}) {
    const PictureFacts* reference = setup_.Reference(forward);
    if (type != kIntraPicture && reference != nullptr)
      RecordExtremes(picture, forward, record.ChangeFlags());
  }
  return true;
}

void PlainAnalysis::MarkChanges(const PictureFacts* compared) {
  const AnalysisPicture& picture = *setup_.Picture();
  FrameRecord& record = *picture.current.record;
  std::uint8_t* flags = record.ChangeFlags();
  switch (picture.current.codingType) {
    case kIntraPicture:
      // With nothing to compare against, the whole picture counts as changed.
      if (compared == nullptr) {
        std::fill(flags, flags + count_, 1);
        record.SetChangedCount(count_);
        return;
      }
      classifier_.MarkChanged();
      // The flags of a predicted reference are merged in, so a macroblock changed in either
      // picture counts as changed. A bypassed reference is left out because AnalysePicture
      // returned before marking its changes.
      if (compared->codingType != kIntraPicture && !compared->bypass) {
        const std::uint8_t* theirs = compared->record->ChangeFlags();
        int changed = 0;
        // Assigns the merged flag and adds it to the count in one step; the count is right because
        // flags are 0 or 1.
        for (int i = 0; i < count_; ++i) changed += flags[i] = flags[i] | theirs[i];
        record.SetChangedCount(changed);
      }
      return;
    case kPredictedPicture:
      classifier_.MarkChanged();
      return;
    default:
      std::copy(compared->record->ChangeFlags(), compared->record->ChangeFlags() + count_, flags);
      record.SetChangedCount(compared->record->ChangedCount());
      return;
  }
}

// The direction comes from display numbers, not from the reference's role, and selects the vector
// and cost arrays that ChoosePlain later reads. Starting vectors are put into the array before the
// matcher is prepared and run.
void PlainAnalysis::SearchDirection(const PictureFacts& reference, bool first) {
  AnalysisPicture& picture = *setup_.Picture();
  MacroblockMotionData& motion = *picture.current.motion;
  const int number = picture.current.number;
  const bool forward = reference.number < number;
  MotionVector* vectors = motion.FrameVectors(forward);
  std::uint16_t* costs = motion.FrameCosts(forward);
  if (first) {
    scaler_.Project(vectors, number, reference.number);
  } else {
    const PictureFacts& earlier = *setup_.First();
    const float factor =
        static_cast<float>(reference.number - number) / static_cast<float>(earlier.number - number);
    scaler_.Scale(motion.FrameVectors(earlier.number < number), vectors, factor);
  }
  matcher_.Prepare(picture.current, reference, picture.sizeCode, true);
  const std::uint8_t* changed = picture.current.record->ChangeFlags();
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const int i = r * columns_ + c;
      // The zero vector at cost 0 is what ChooseOneReference relies on when it gives unchanged
      // macroblocks the direction without comparing costs.
      if (!changed[i]) {
        vectors[i] = MotionVector{};
        costs[i] = 0;
        continue;
      }
      if (first) {
        matcher_.Search(c, r, kFrameSearch, setup_.Effort());
      } else {
        matcher_.SearchFine(c, r, kFrameSearch, setup_.ReducedEffort());
      }
      // A cost of 65535 can never be below a 16-bit activity, so the later choice with one
      // reference falls to intra.
      if (MeetsUnchanged(c, r, vectors[i], reference)) {
        vectors[i] = MotionVector{};
        costs[i] = 65535;
      }
    }
  }
}

// A macroblock spans 32 half-sample units, so the block covers up to two columns and two rows.
// Column 2 with x = -5 starts at 59 and ends at 90, touching columns 1 and 2; with x = 0 it
// touches column 2 alone. Parts outside the picture are clamped away.
bool PlainAnalysis::MeetsUnchanged(int column, int row, MotionVector vector,
                                   const PictureFacts& reference) const {
  const std::uint8_t* theirs = reference.record->ChangeFlags();
  const int left = FloorDiv(32 * column + vector.x, 32), top = FloorDiv(32 * row + vector.y, 32);
  const int right = FloorDiv(32 * column + vector.x + 31, 32),
            bottom = FloorDiv(32 * row + vector.y + 31, 32);
  for (int y = std::max(top, 0); y <= std::min(bottom, rows_ - 1); ++y) {
    for (int x = std::max(left, 0); x <= std::min(right, columns_ - 1); ++x) {
      if (!theirs[y * columns_ + x]) return true;
    }
  }
  return false;
}

}  // namespace venc
