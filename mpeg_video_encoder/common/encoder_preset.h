#pragma once

#include <cstdint>
#include <string>

namespace venc {

// Preset column of a coded size: 0 wide (720), 1 704, 2 401..700, 3 up to 400
// wide, all at 480 lines or more; 4 below 480 lines.
int ClassifySize(int width, int height);

// Chooses the delivered size and the motion search effort once per run from
// the processor speed and the coded size, then moves the current effort with
// the load level of each picture.
class EncoderPreset {
 public:
  // forcedSizeCode 0 takes the code from the presets; false when no size
  // code results.
  bool ConfigureAdaptive(int forcedSizeCode, int width, int height, int lumaOffset, bool interlaced,
                         bool mpeg2, std::uint32_t speedMhz, float pictureRate);
  bool ConfigureFixed(int sizeCode, bool fieldSearch, bool fieldSearchSecond, bool mpeg2);
  bool AdaptToLoad(int level);
  void ReadPresets(std::uint32_t speedMhz, int column);

  // Preset file to use instead of the data folder's; empty restores the rule.
  void SetPresetPath(const std::string& path) { presetPath_ = path; }

  int GetSizeCode() const { return sizeCode_; }
  int GetCurrentEffort() const { return currentEffort_; }
  int GetMaximumEffort() const { return maximumEffort_; }
  bool GetFieldSearchFlag() const { return fieldSearchSecond_ != 0; }
  bool GetFirstFieldSearchFlag() const { return fieldSearch_ != 0; }
  int GetDeliveredWidth() const { return deliveredWidth_; }
  int GetDeliveredHeight() const { return deliveredHeight_; }

 private:
  void ApplySizeChoice(int choice);
  static int LoadStep(int level, int run, bool rising);

  std::string presetPath_;
  int width_ = 0, height_ = 0;
  int deliveredWidth_ = 0, deliveredHeight_ = 0;
  int sizeCode_ = 8;
  std::uint8_t adaptive_ = 0;
  std::uint8_t fieldSearch_ = 0, fieldSearchSecond_ = 0, mpeg2_ = 0;
  int maximumEffort_ = 25;
  int currentEffort_ = 25;
  int lastLevel_ = 3;
  int run_ = 0;
  bool rising_ = false;
};

}  // namespace venc
