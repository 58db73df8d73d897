#include "mpeg_video_encoder/motion/plain_analysis.h"

#include <algorithm>

namespace venc {

namespace {

int FloorDiv(int value, int divisor) {
  return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

}  // namespace

bool PlainAnalysis::Init(const CodingSettings& settings, const VideoFormat& format) {
  setup.Init(settings, settings.macroblockMask);
  setup.SetFixedEffort(settings.fixedEffort != 0 ? settings.fixedEffort : 12);
  classifier.Init(&setup, format);
  matcher.Init(format, format.maxFCodes, format.kernels);
  columns = format.mbColumns;
  rows = format.mbRows;
  count = columns * rows;
  scaler.Init(columns, rows);
  return true;
}

bool PlainAnalysis::AnalysePicture(AnalysisPicture& picture) {
  const int type = picture.current.codingType;
  if (type < kIntraPicture || type > kBidirectionalPicture || picture.current.motion == nullptr)
    return false;
  FrameRecord& record = *picture.current.record;
  std::fill(record.InterlacedFlags(), record.InterlacedFlags() + count, 0);
  std::fill(record.MotionTypes(), record.MotionTypes() + count, 1);
  record.SetInterlacedCount(0);
  if (picture.current.motion->Count() != count || !setup.PreparePicture(picture)) return false;
  if (picture.current.bypass) {
    ZeroForwardVectors(picture);
    return true;
  }
  const PictureFacts* compared = setup.Reference(false);
  if (compared != nullptr) {
    setup.DropForward();
  } else {
    compared = setup.Reference(true);
  }
  MarkChanges(compared);
  if (type != kIntraPicture && setup.First() != nullptr) {
    SearchDirection(*setup.First(), true);
    if (setup.Second() != nullptr) SearchDirection(*setup.Second(), false);
    if (type == kPredictedPicture) {
      scaler.Store(picture.current.motion->FrameVectors(true), picture.current.number,
                   setup.First()->number);
    }
  }
  classifier.ChoosePlain();
  for (const bool forward : {true, false}) {
    const PictureFacts* reference = setup.Reference(forward);
    if (type != kIntraPicture && reference != nullptr)
      RecordExtremes(picture, forward, record.ChangeFlags());
  }
  return true;
}

void PlainAnalysis::MarkChanges(const PictureFacts* compared) {
  const AnalysisPicture& picture = *setup.Picture();
  FrameRecord& record = *picture.current.record;
  std::uint8_t* flags = record.ChangeFlags();
  switch (picture.current.codingType) {
    case kIntraPicture:
      if (compared == nullptr) {
        std::fill(flags, flags + count, 1);
        record.SetChangedCount(count);
        return;
      }
      classifier.MarkChanged();
      if (compared->codingType != kIntraPicture && !compared->bypass) {
        const std::uint8_t* theirs = compared->record->ChangeFlags();
        int changed = 0;
        for (int i = 0; i < count; ++i) changed += flags[i] = flags[i] | theirs[i];
        record.SetChangedCount(changed);
      }
      return;
    case kPredictedPicture:
      classifier.MarkChanged();
      return;
    default:
      std::copy(compared->record->ChangeFlags(), compared->record->ChangeFlags() + count, flags);
      record.SetChangedCount(compared->record->ChangedCount());
      return;
  }
}

void PlainAnalysis::SearchDirection(const PictureFacts& reference, bool first) {
  AnalysisPicture& picture = *setup.Picture();
  MacroblockMotionData& motion = *picture.current.motion;
  const int number = picture.current.number;
  const bool forward = reference.number < number;
  MotionVector* vectors = motion.FrameVectors(forward);
  std::uint16_t* costs = motion.FrameCosts(forward);
  if (first) {
    scaler.Project(vectors, number, reference.number);
  } else {
    const PictureFacts& earlier = *setup.First();
    const float factor =
        static_cast<float>(reference.number - number) / static_cast<float>(earlier.number - number);
    scaler.Scale(motion.FrameVectors(earlier.number < number), vectors, factor);
  }
  matcher.Prepare(picture.current, reference, picture.sizeCode, true);
  const std::uint8_t* changed = picture.current.record->ChangeFlags();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int i = r * columns + c;
      if (!changed[i]) {
        vectors[i] = MotionVector{};
        costs[i] = 0;
        continue;
      }
      if (first) {
        matcher.Search(c, r, kFrameSearch, setup.Effort());
      } else {
        matcher.SearchFine(c, r, kFrameSearch, setup.ReducedEffort());
      }
      if (MeetsUnchanged(c, r, vectors[i], reference)) {
        vectors[i] = MotionVector{};
        costs[i] = 65535;
      }
    }
  }
}

bool PlainAnalysis::MeetsUnchanged(int column, int row, MotionVector vector,
                                   const PictureFacts& reference) const {
  const std::uint8_t* theirs = reference.record->ChangeFlags();
  const int left = FloorDiv(32 * column + vector.x, 32), top = FloorDiv(32 * row + vector.y, 32);
  const int right = FloorDiv(32 * column + vector.x + 31, 32),
            bottom = FloorDiv(32 * row + vector.y + 31, 32);
  for (int y = std::max(top, 0); y <= std::min(bottom, rows - 1); ++y) {
    for (int x = std::max(left, 0); x <= std::min(right, columns - 1); ++x) {
      if (!theirs[y * columns + x]) return true;
    }
  }
  return false;
}

}  // namespace venc
