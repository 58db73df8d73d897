/*
 * Sorts the macroblocks of a picture by comparing luma blocks: interlaced or not, changed from a
 * reference or not, and how costly a zero motion vector is. The picture, its references and the
 * block geometry come from the shared setup, which must have been prepared for the picture first.
 * Flags and counts go into the frame record and costs into the motion data. DetectInterlace can
 * also rewrite the picture's even rows, so it belongs before any step that compares its samples
 * with a reference.
 */
#include "mpeg_video_encoder/motion/macroblock_classifier.h"

#include <cstdlib>
#include <vector>

namespace venc {

void MacroblockClassifier::Init(MotionSearchSetup* setup, const VideoFormat& format) {
  // The setup is borrowed, so it must outlive the classifier and stay at the same address.
  setup_ = setup;
  columns_ = format.mbColumns;
  rows_ = format.mbRows;
  count_ = columns_ * rows_;
  kernels_.Install(format.kernels);
  interpolator_.SetLevel(format.kernels);
}

void MacroblockClassifier::DetectInterlace() {
  AnalysisPicture& picture = *setup_->Picture();
  FrameRecord& record = Record();
  std::uint8_t* flags = record.InterlacedFlags();
  if (picture.patternFlag != nullptr) *picture.patternFlag = 0;
  int flagged = 0;
  if (setup_->FieldSearch()) {
    const SearchGeometry& g = setup_->Geometry();
    const SadDims dims{g.blockWidth, g.fieldHeight};
    const int s = record.LumaStride();
    const std::uint8_t* luma = record.Luma();
    const std::uint16_t* activities = record.Activities();
    // These are 6 and 2 per sample of a field block: 768 and 256 for 16x8. Macroblocks with an
    // activity below the first keep flag 0 without any comparison.
    const int busy = 6 * g.blockWidth * g.fieldHeight;
    const int margin = 2 * g.blockWidth * g.fieldHeight;
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) {
        const int i = r * columns_ + c;
        flags[i] = 0;
        if (activities[i] < busy) continue;
        // The last row starts two lines up so that the next-field-line block stays inside.
        const int o = 16 * r * s + c * g.blockWidth - (r == rows_ - 1 ? 2 * s : 0);
        // Compares alternate rows with the neighbouring rows of the other field, and then with the
        // next rows of their own. Interlaced motion makes the first sum larger: with a margin of
        // 256, sums of 900 and 500 set the flag, while 700 and 500 do not.
        const int between = kernels_.Sad(luma + o, luma + o + s, 0, dims, 2 * s);
        const int within = kernels_.Sad(luma + o, luma + o + 2 * s, 0, dims, 2 * s);
        flags[i] = between > within + margin;
        flagged += flags[i];
      }
    }
  } else {
    std::fill(flags, flags + count_, 0);
  }
  // More than 80 percent must be flagged: of 100 macroblocks, 81 trigger the rebuild and 80 do
  // not. The even rows are then interpolated from the odd ones, and the flags are cleared because
  // they described the old rows.
  if (flagged * 100 > count_ * 80) {
    interpolator_.InterpolateField(true, record);
    if (picture.patternFlag != nullptr) *picture.patternFlag = 1;
    std::fill(flags, flags + count_, 0);
    flagged = 0;
  }
  record.SetInterlacedCount(flagged);
}

void MacroblockClassifier::MarkChanged() {
  FrameRecord& record = Record();
  const PictureFacts* reference = setup_->First();
  const std::uint8_t* mask = setup_->Mask();
  std::uint8_t* flags = record.ChangeFlags();
  const SearchGeometry& g = setup_->Geometry();
  const SadDims dims{g.blockWidth, g.frameHeight};
  const int s = record.LumaStride();
  const int limit = 5 * g.blockWidth * g.frameHeight;
  // The first reference must be present here, and the means of both records must already be
  // computed.
  const FrameRecord& ref = *reference->record;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const int i = r * columns_ + c;
      const int d = std::abs(record.Mean(c, r) - ref.Mean(c, r));
      flags[i] = 0;
      // A difference in means below 3 counts as unchanged and saves the SAD. The SAD limit is 5
      // per sample, 1280 for a 16x16 block.
      if ((mask != nullptr && mask[i] == 0) || d < 3) continue;
      const int o = r * g.frameHeight * s + c * g.blockWidth;
      flags[i] = kernels_.Sad(record.Luma() + o, ref.Luma() + o, 0, dims, s) > limit;
    }
  }
  // Border cleared, then a 3 x 3 dilation, row by row and column by column.
  std::vector<std::uint8_t> map(flags, flags + count_);
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      // A border macroblock cannot spread its own flag, but the dilation can still set it from a
      // flagged neighbour inside.
      if (r == 0 || c == 0 || r == rows_ - 1 || c == columns_ - 1)
        map[static_cast<std::size_t>(r * columns_ + c)] = 0;
    }
  }
  std::vector<std::uint8_t> wide(map.size());
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * columns_ + c);
      // Writing to a second array keeps a flag just set from spreading further along the row. One
      // flagged macroblock becomes three here and nine after the column pass.
      wide[i] = map[i] | (c > 0 ? map[i - 1] : 0) | (c + 1 < columns_ ? map[i + 1] : 0);
    }
  }
  int changed = 0;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * columns_ + c);
      // In the first row this wraps around, but up is used as an index only when r > 0.
      const std::size_t up = i - static_cast<std::size_t>(columns_),
                        down = i + static_cast<std::size_t>(columns_);
      std::uint8_t f = wide[i] | (r > 0 ? wide[up] : 0) | (r + 1 < rows_ ? wide[down] : 0);
      // The dilation can reach masked-out macroblocks, so the mask is applied again. Each flag is
      // 0 or 1, which lets the sum serve as the count.
      if (mask != nullptr && mask[i] == 0) f = 0;
      flags[i] = f;
      changed += f;
    }
  }
  record.SetChangedCount(changed);
}

void MacroblockClassifier::ZeroVectorCosts(bool forward) {
  const PictureFacts* reference = setup_->Reference(forward);
  // An absent reference leaves the stored costs of that direction untouched.
  if (reference == nullptr) return;
  FrameRecord& record = Record();
  MacroblockMotionData& motion = *setup_->Picture()->current.motion;
  const SearchGeometry& g = setup_->Geometry();
  const int s = record.LumaStride();
  const std::uint8_t* cur = record.Luma();
  const std::uint8_t* ref = reference->record->Luma();
  const bool fields = motion.HasFieldVectors() && setup_->SecondFieldSearch();
  std::uint16_t* frameCosts = motion.FrameCosts(forward);
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      const int i = r * columns_ + c;
      const int o = r * g.frameHeight * s + c * g.blockWidth;
      if (!fields) {
        frameCosts[i] = kernels_.Sad(cur + o, ref + o, 0, {g.blockWidth, g.frameHeight}, s);
        continue;
      }
      const SadDims dims{g.blockWidth, g.fieldHeight};
      const std::uint16_t first = kernels_.Sad(cur + o, ref + o, 0, dims, 2 * s);
      const std::uint16_t second = kernels_.Sad(cur + o + s, ref + o + s, 0, dims, 2 * s);
      motion.FirstFieldCosts(forward)[i] = first;
      motion.SecondFieldCosts(forward)[i] = second;
      // The two field sums together cover the frame block, so no third SAD is needed. For 16x16
      // the total is at most 256 * 255 = 65280, which fits 16 bits.
      frameCosts[i] = static_cast<std::uint16_t>(first + second);
    }
  }
}

}  // namespace venc
