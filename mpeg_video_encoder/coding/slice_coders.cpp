/*
 * Codes a picture's macroblocks row by row in one template, with the quantiser policy plugged in
 * as a control class. Intra, predicted and bidirectional pictures take the same path: Begin hands
 * the picture to the control and yields a first quantiser, the macroblock coder is prepared with
 * it, CodeRows walks the macroblocks, and End supplies the quantiser returned to the caller.
 * Repeats skip Begin, Next and End, so they leave the control's picture state and models alone.
 */
#include "mpeg_video_encoder/coding/adaptive_quantiser.h"
#include "mpeg_video_encoder/coding/quantiser_plan.h"
#include "mpeg_video_encoder/coding/slice_coder.h"
#include "mpeg_video_encoder/schedule/picture.h"

#include <algorithm>

namespace venc {
namespace {

// The arrays are passed as pointers into the frame record, not copied, so the frame must exist and
// stay unchanged in place until the control's End has run.
QuantiserPicture DescribeForQuantisers(const Picture& picture) {
  const FrameRecord& frame = *picture.Frame();
  QuantiserPicture q;
  q.codingType = picture.GetCodingType();
  q.sizeCode = picture.GetSamplingFormat();
  q.changeFlags = frame.ChangeFlags();
  q.changedCount = frame.ChangedCount();
  q.activities = frame.Activities();
  q.predictionModes = frame.PredictionModes();
  q.chosenCosts = frame.ChosenCosts();
  return q;
}

void CopyFCodes(const int in[4], std::uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(in[i]);
}

// The rate-controlled coder's quantisers: around the rate controller's value by activity.
class AdaptiveControl {
 public:
  static constexpr bool kPlain = false;
  bool Init(VideoBitWriter* writer, int columns, int rows, bool qScaleType, bool mpeg2,
            int controlType) {
    return quantiser_.Init(writer, columns, rows, qScaleType, mpeg2, controlType);
  }
  // The return value only prepares the macroblock coder; the quantiser of each macroblock comes
  // from Next.
  int Begin(const Picture& picture, float q, int target, int maximum) {
    quantiser_.BeginPicture(DescribeForQuantisers(picture), q, target, maximum);
    return quantiser_.GetQuantiserScale();
  }
  // The index is ignored, so the quantiser depends on being called once per macroblock in coding
  // order.
  int Next(int) { return quantiser_.NextQuantiser(); }
  // The caller's starting value is replaced by the one the adaptive quantiser reports for the
  // whole picture.
  float End(float) { return quantiser_.GetPictureQuantiser(); }

 private:
  AdaptiveQuantiser quantiser_;
};

// The fixed-quantiser coder's quantisers: one for changed macroblocks, one for the rest.
class PlanControl {
 public:
  static constexpr bool kPlain = true;
  bool Init(VideoBitWriter* writer, int columns, int rows, bool qScaleType, bool mpeg2,
            int controlType) {
    minimum_ = mpeg2 ? 1 : 2;
    return plan_.Init(writer, columns, rows, qScaleType, mpeg2, controlType);
  }
  int Begin(const Picture& picture, float q, int target, int maximum) {
    // In this variant the float carries the packed pair of quantisers, so it is a whole number and
    // not a scale: 331 stands for 10 unchanged and 11 changed.
    plan_.BeginPicture(DescribeForQuantisers(picture), target, maximum, static_cast<int>(q));
    return plan_.ChangedQuantiser();
  }
  // Index 0 restarts the walk without charging any bits; every later index first charges the
  // macroblock before it.
  int Next(int index) { return index == 0 ? plan_.GetFirstQuantiser() : plan_.NextQuantiser(); }
  float End(float q) {
    // This must follow the last macroblock, whose bits are still uncounted. The packed value then
    // goes back unaltered, whatever quantisers the plan settled on.
    plan_.EndPicture();
    return q;
  }
  int Minimum() const { return minimum_; }

 private:
  QuantiserPlan plan_;
  int minimum_ = 1;
};

// Each macroblock's quantiser comes from the quantiser control; each
// macroblock is coded as the analysis chose it, the plain coder with frame
// motion and frame DCT only.
template <class Control>
class RowSliceCoder final : public SliceCoder {
 public:
  explicit RowSliceCoder(int controlType) : controlType_(controlType) {}

  bool Init(VideoBitWriter* writer, const VideoFormat& format,
            const SliceCoderSettings& settings) override {
    // The base must go first: it sets mbColumns and mbRows, which the control's Init takes as
    // arguments.
    return SliceCoderBase::Init(writer, format, settings) &&
           control_.Init(writer, mbColumns, mbRows, settings.qScaleType, settings.mpeg2,
                         controlType_);
  }

  bool CodeIntra(Picture& picture, float& q, int target, int maximum) override {
    const int first = control_.Begin(picture, q, target, maximum);
    FrameRecord& frame = *picture.Frame();
    if (!Coder().PrepareIntraPicture(frame, true, picture.GetSamplingFormat(), first)) return false;
    // CodeRows has just reset the record, so the intra flag is all that has to be set.
    CodeRows(frame, [](MacroblockInfo& info, int) { info.intra = 1; });
    q = control_.End(q);
    return true;
  }

  bool CodePredicted(Picture& picture, Picture& forward, float& q, int target, int maximum,
                     const int fCodes[4]) override {
    const int first = control_.Begin(picture, q, target, maximum);
    FrameRecord& frame = *picture.Frame();
    std::uint8_t codes[4];
    CopyFCodes(fCodes, codes);
    if (!Coder().PreparePPicture(frame, *forward.Frame(), true, picture.GetSamplingFormat(), first,
                                 codes))
      return false;
    CodeRows(frame,
             [&picture](MacroblockInfo& info, int index) { Describe(picture, index, info); });
    q = control_.End(q);
    return true;
  }

  bool CodeBidirectional(Picture& picture, Picture* forward, Picture* backward, float& q,
                         int target, int maximum, const int fCodes[4]) override {
    const int first = control_.Begin(picture, q, target, maximum);
    FrameRecord& frame = *picture.Frame();
    std::uint8_t codes[4];
    CopyFCodes(fCodes, codes);
    // A missing reference reaches the macroblock coder as a null frame.
    if (!Coder().PrepareBPicture(frame, forward ? forward->Frame() : nullptr,
                                 backward ? backward->Frame() : nullptr,
                                 picture.GetSamplingFormat(), first, codes))
      return false;
    CodeRows(frame,
             [&picture](MacroblockInfo& info, int index) { Describe(picture, index, info); });
    q = control_.End(q);
    return true;
  }

  // Every macroblock predicted from the picture it repeats, zero vectors, no coefficients.
  bool CodeRepeat(Picture& picture, float& q, int target, int maximum,
                  const int fCodes[4]) override {
    if (picture.GetCodingType() == kPictureI) return CodeIntra(picture, q, target, maximum);
    if (picture.GetCodingType() != kPictureP) return false;
    std::uint8_t codes[4];
    CopyFCodes(fCodes, codes);
    Coder().SetFCodes(kPictureP, codes);
    const bool backward = picture.GetForwardReference() < 0;
    const std::int32_t still[4] = {0, 0, 0, 0};
    // One quantiser serves all slices: each slice start needs a value, though no macroblock here
    // has coefficients to apply it to.
    const int sliceQuantiser = RepeatQuantiser(q);
    for (int row = 0; row < mbRows; ++row) {
      Coder().StartSlice(row, sliceQuantiser);
      for (int column = 0; column < mbColumns; ++column) {
        MacroblockInfo& info = Current();
        info.Reset();
        info.forward = backward ? 0 : 1;
        info.backward = backward ? 1 : 0;
        info.motionType = kFrameMotion;
        Coder().CodeSkippedMacroblock(column, info, still, kPictureP, true);
      }
    }
    return true;
  }

 private:
  // The plain coder's value is packed, so its low five bits are the changed quantiser: 331 & 31 =
  // 11, and a zero there is raised to the minimum. The constexpr branch is also what lets this
  // compile for AdaptiveControl, which has no Minimum.
  int RepeatQuantiser(float q) const {
    if constexpr (Control::kPlain)
      return std::clamp(static_cast<int>(q) & 31, control_.Minimum(), 31);
    else return 31;
  }

  template <class DescribeFn>
  void CodeRows(FrameRecord& frame, DescribeFn describe) {
    const std::uint8_t* interlaced = frame.InterlacedFlags();
    for (int row = 0; row < mbRows; ++row) {
      for (int column = 0; column < mbColumns; ++column) {
        const int index = row * mbColumns + column;
        // Next has to come before anything is written for this macroblock, because the plan
        // charges all bits since its last reading to the previous one. The bits of a slice start
        // therefore count towards the first macroblock of its row.
        const int q = control_.Next(index);
        if (column == 0) {
          Coder().StartSlice(row, q);
          // Both records are cleared so that the first macroblock of a row does not see the last
          // one of the row above as its predecessor.
          records[0].Reset();
          records[1].Reset();
        }
        // The two records swap roles at each macroblock, which saves a copy: index 7 fills record
        // 1 and reads record 0 as the previous one.
        MacroblockInfo& info = records[index % 2];
        const MacroblockInfo& previous = records[(index + 1) % 2];
        // The record still holds the macroblock from two places back, and the describe step does
        // not overwrite all of it.
        info.Reset();
        describe(info, index);
        // This must follow describe, since it overrides the vectors the analysis chose.
        if constexpr (Control::kPlain) KeepUnchanged(frame, index, previous, info);
        // The last argument selects the frame DCT. The plain coder always passes true and never
        // reads the interlaced flags.
        Coder().CodeMacroblock(q, info, previous, column, row,
                               Control::kPlain || interlaced[index] == 0);
      }
    }
  }

  // Prediction directions, motion type and vectors as the analysis chose
  // them; field vectors keep their field units.
  static void Describe(const Picture& picture, int index, MacroblockInfo& info) {
    const FrameRecord& frame = *picture.Frame();
    const MacroblockMotionData& motion = picture.Motion();
    // The mode is a pair of bits: 0 is intra, 1 forward, 2 backward and 3 both directions.
    const std::int32_t mode = frame.PredictionModes()[index];
    info.intra = mode == 0;
    info.forward = (mode & 1) != 0;
    info.backward = (mode & 2) != 0;
    // Field motion needs both the macroblock's type and the presence of field vectors; failing
    // either, the frame vectors are used.
    const bool field =
        !Control::kPlain && frame.MotionTypes()[index] == 2 && motion.HasFieldVectors();
    info.motionType = field ? kFieldMotion : kFrameMotion;
    info.frameVectorFormat = field ? 0 : 1;
    info.vectorCount = field ? 2 : 1;
    for (int direction = 0; direction < 2; ++direction) {
      const bool forward = direction == 0;
      // An unused direction keeps the vectors that Reset left.
      if (!(forward ? info.forward : info.backward)) continue;
      const MotionVector first =
          field ? motion.FirstFieldVectors(forward)[index] : motion.FrameVectors(forward)[index];
      info.vectors[direction][0] = first.x;
      info.vectors[direction][1] = first.y;
      if (!field) continue;
      const MotionVector second = motion.SecondFieldVectors(forward)[index];
      // The second field's vectors follow those of the first: entries 0 and 1 are forward and
      // backward for the first field, 2 and 3 for the second.
      info.vectors[2 + direction][0] = second.x;
      info.vectors[2 + direction][1] = second.y;
    }
  }

  // An unchanged macroblock of a P picture is predicted from where it was,
  // which leaves it skipped, unless the macroblock before it was intra.
  static void KeepUnchanged(const FrameRecord& frame, int index, const MacroblockInfo& previous,
                            MacroblockInfo& info) {
    // The test goes by prediction direction and not by picture type, so it covers any macroblock
    // predicted forward only.
    if (info.intra || !info.forward || info.backward || frame.ChangeFlags()[index] != 0 ||
        previous.intra)
      return;
    info.vectors[0][0] = info.vectors[0][1] = 0;
  }

  Control control_;
  int controlType_ = 0;
};

}  // namespace

// The control type is only stored at this point and takes effect in Init, which must succeed
// before any picture is coded.
std::unique_ptr<SliceCoder> CreateSliceCoder(bool adaptive, int controlType) {
  if (adaptive) return std::make_unique<RowSliceCoder<AdaptiveControl>>(controlType);
  return std::make_unique<RowSliceCoder<PlanControl>>(controlType);
}

}  // namespace venc
