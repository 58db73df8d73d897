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
  void SetPresetPath(const std::string& path) { presetPath = path; }

  int GetSizeCode() const { return sizeCode; }
  int GetCurrentEffort() const { return currentEffort; }
  int GetMaximumEffort() const { return maximumEffort; }
  bool GetFieldSearchFlag() const { return fieldSearchSecond != 0; }
  bool GetFirstFieldSearchFlag() const { return fieldSearch != 0; }
  int GetDeliveredWidth() const { return deliveredWidth; }
  int GetDeliveredHeight() const { return deliveredHeight; }

 private:
  void ApplySizeChoice(int choice);
  static int LoadStep(int level, int run, bool rising);

  std::string presetPath;
  int width = 0, height = 0;
  int deliveredWidth = 0, deliveredHeight = 0;
  int sizeCode = 8;
  std::uint8_t adaptive = 0;
  std::uint8_t fieldSearch = 0, fieldSearchSecond = 0, mpeg2 = 0;
  int maximumEffort = 25;
  int currentEffort = 25;
  int lastLevel = 3;
  int run = 0;
  bool rising = false;
};

}  // namespace venc
