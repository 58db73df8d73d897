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

bool EncoderPreset::ConfigureAdaptive(int forcedSizeCode, int width_, int height_, int lumaOffset,
                                      bool interlaced, bool mpeg2_, std::uint32_t speedMhz, float) {
  width = width_;
  height = height_;
  const int column = ClassifySize(width, height);
  currentEffort = maximumEffort <= 30 ? maximumEffort : maximumEffort / 4 + 30;
  if (forcedSizeCode != 0) {
    sizeCode = forcedSizeCode;
  } else {
    ReadPresets(speedMhz, column);
  }
  if (sizeCode == 0) return false;
  const bool halfWidth = sizeCode == 4 || sizeCode == 7;
  const bool halfHeight = sizeCode == 4 || sizeCode == 6;
  deliveredWidth = (halfWidth ? width / 2 : width) + lumaOffset;
  deliveredHeight = halfHeight ? height / 2 : height;
  adaptive = 1;
  fieldSearch = fieldSearchSecond = interlaced && mpeg2_;
  mpeg2 = 0;
  run = 0;
  return true;
}

bool EncoderPreset::ConfigureFixed(int sizeCode_, bool fieldSearch_, bool fieldSearchSecond_,
                                   bool mpeg2_) {
  adaptive = 0;
  width = height = deliveredWidth = deliveredHeight = 0;
  sizeCode = sizeCode_;
  fieldSearch = fieldSearch_;
  fieldSearchSecond = fieldSearchSecond_;
  mpeg2 = mpeg2_;
  return true;
}

void EncoderPreset::ApplySizeChoice(int choice) {
  static constexpr int kCodes[4] = {8, 7, 6, 4};
  if (choice >= 0 && choice < 4) sizeCode = kCodes[choice];
}

void EncoderPreset::ReadPresets(std::uint32_t speedMhz, int column) {
  PresetWordReader file(PresetFilePath(presetPath));
  if (!file.IsOpen()) {
    const PresetEntry& entry = kBuiltIn[BuiltInRow(speedMhz)][column];
    ApplySizeChoice(entry.sizeChoice);
    maximumEffort = entry.effort;
    return;
  }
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
    if (effort > 0) maximumEffort = effort;
    return;
  }
}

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
  if (!adaptive) return true;
  level = std::clamp(level, 0, 8);
  if (level == lastLevel) {
    ++run;
  } else {
    run = 0;
    rising = level > lastLevel;
  }
  currentEffort =
      std::min(std::max(currentEffort + LoadStep(level, run, rising), 3), maximumEffort);
  lastLevel = level;
  return true;
}

}  // namespace venc
