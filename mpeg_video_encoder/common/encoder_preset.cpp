/*
 * Turns processor speed and coded size into a size code, a delivered size and an effort limit,
 * then adjusts the current effort picture by picture. ConfigureAdaptive takes the code from its
 * caller or from ReadPresets, which falls back to the built-in table. AdaptToLoad acts only after
 * an adaptive configuration; ConfigureFixed switches it off.
 */
#include "mpeg_video_encoder/common/encoder_preset.h"

#include "mpeg_video_encoder/common/preset_file.h"

#include <algorithm>

namespace venc {
namespace {

struct PresetEntry {
  int sizeChoice;
  int effort;
};

// Used when no preset file can be opened; row 2 is never chosen.
constexpr PresetEntry kBuiltIn[4][5] = {
    {{0, 30}, {0, 30}, {0, 30}, {0, 30}, {0, 30}},
    {{2, 30}, {1, 30}, {0, 30}, {0, 30}, {0, 30}},
    {{2, 30}, {1, 30}, {2, 30}, {0, 30}, {0, 30}},
    {{2, 30}, {3, 30}, {2, 30}, {2, 30}, {0, 30}},
};

// The bounds are exclusive: 1500 falls in row 1 and 750 in row 3.
int BuiltInRow(std::uint32_t speedMhz) {
  if (speedMhz > 1500) return 0;
  return speedMhz > 750 ? 1 : 3;
}

}  // namespace

int ClassifySize(int width, int height) {
  if (height < 480) return 4;
  if (width > 700) return width == 704 ? 1 : 0;
  return width > 400 ? 2 : 3;
}

bool EncoderPreset::ConfigureAdaptive(int forcedSizeCode, int width, int height, int lumaOffset,
                                      bool interlaced, bool mpeg2, std::uint32_t speedMhz, float) {
  width_ = width;
  height_ = height;
  const int column = ClassifySize(width_, height_);
  // Uses the maximum held before the presets are read: 25 starts at 25, 60 at 45.
  currentEffort_ = maximumEffort_ <= 30 ? maximumEffort_ : maximumEffort_ / 4 + 30;
  if (forcedSizeCode != 0) {
    sizeCode_ = forcedSizeCode;
  } else {
    ReadPresets(speedMhz, column);
  }
  if (sizeCode_ == 0) return false;
  // Code 4 halves both sides, 7 the width and 6 the height. The luma offset is added after
  // halving, so 720 with code 7 and offset 8 delivers 368.
  const bool halfWidth = sizeCode_ == 4 || sizeCode_ == 7;
  const bool halfHeight = sizeCode_ == 4 || sizeCode_ == 6;
  deliveredWidth_ = (halfWidth ? width_ / 2 : width_) + lumaOffset;
  deliveredHeight_ = halfHeight ? height_ / 2 : height_;
  adaptive_ = 1;
  fieldSearch_ = fieldSearchSecond_ = interlaced && mpeg2;
  mpeg2_ = 0;
  run_ = 0;
  return true;
}

bool EncoderPreset::ConfigureFixed(int sizeCode, bool fieldSearch, bool fieldSearchSecond,
                                   bool mpeg2) {
  adaptive_ = 0;
  width_ = height_ = deliveredWidth_ = deliveredHeight_ = 0;
  sizeCode_ = sizeCode;
  fieldSearch_ = fieldSearch;
  fieldSearchSecond_ = fieldSearchSecond;
  mpeg2_ = mpeg2;
  return true;
}

// A choice outside 0 to 3 leaves the size code as it was.
void EncoderPreset::ApplySizeChoice(int choice) {
  static constexpr int kCodes[4] = {8, 7, 6, 4};
  if (choice >= 0 && choice < 4) sizeCode_ = kCodes[choice];
}

void EncoderPreset::ReadPresets(std::uint32_t speedMhz, int column) {
  PresetWordReader file(PresetFilePath(presetPath_));
  if (!file.IsOpen()) {
    const PresetEntry& entry = kBuiltIn[BuiltInRow(speedMhz)][column];
    ApplySizeChoice(entry.sizeChoice);
    maximumEffort_ = entry.effort;
    return;
  }
  // A record is a speed threshold followed by pairs of size choice and effort, one per column, and
  // its length counts the threshold. The first record whose threshold does not exceed the speed
  // wins, so higher thresholds must come first. With no match, size code and maximum stay
  // unchanged.
  const int recordLength = file.Next();
  const int recordCount = file.Next();
  for (int record = 0; record < recordCount; ++record) {
    if (speedMhz < file.Next()) {
      file.Skip(recordLength - 1);
      continue;
    }
    file.Skip(2L * column);
    ApplySizeChoice(file.Next());
    const int effort = file.Next();
    if (effort > 0) maximumEffort_ = effort;
    return;
  }
}

// Effort change for one picture. Low levels add more the longer they last; at level 3 after a
// rise, the step alternates between 0 and -1.
int EncoderPreset::LoadStep(int level, int run, bool rising) {
  switch (level) {
    case 0:
    case 1:
      return run + 2;
    case 2:
      return run >> 1;
    case 3:
      return rising ? -(run % 2) : 0;
    case 4:
      return rising ? -1 : -(run / 3);
    case 5:
      return rising ? -5 : -1;
    case 6:
      return rising ? -10 : -3;
    default:
      return -15;
  }
}

bool EncoderPreset::AdaptToLoad(int level) {
  if (!adaptive_) return true;
  level = std::clamp(level, 0, 8);
  if (level == lastLevel_) {
    ++run_;
  } else {
    run_ = 0;
    rising_ = level > lastLevel_;
  }
  // From effort 25 with maximum 30 and last level 3, three pictures at level 1 give 27, 30 and 30.
  // The maximum is applied last, so it wins even below the floor of 3.
  currentEffort_ =
      std::min(std::max(currentEffort_ + LoadStep(level, run_, rising_), 3), maximumEffort_);
  lastLevel_ = level;
  return true;
}

}  // namespace venc
