#pragma once

// Synthetic pictures for the motion search and the analyses.

#include "mpeg_video_encoder/common/coding_settings.h"
#include "mpeg_video_encoder/common/encoder_preset.h"
#include "mpeg_video_encoder/motion/analysis_picture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace venc {

// A luma picture with its frame record, statistics and motion data.
class MotionTestPicture {
 public:
  MotionTestPicture(int width, int height, std::uint8_t fCode = 4, KernelChoice kernels = {});

  void Fill(const std::function<int(int x, int y)>& sample);
  void Load(const std::uint8_t* luma);  // width x height bytes
  // Means and activities of the macroblocks.
  void Statistics();
  PictureFacts Facts(int number, int codingType);

  VideoFormat format;
  FrameRecord record;
  MacroblockMotionData motion;
  int width, height;
};

// Luma planes of a pan over the first picture of ffmpeg's testsrc2 with a fixed grain:
// frame n is cropped at (dx n, dy n). Empty when ffmpeg fails.
std::vector<std::vector<std::uint8_t>> PanFrames(const std::string& file, int width, int height,
                                                 int count, int dx, int dy);

// Runs a new adaptive analysis on `current` as P picture 1 against `reference` as picture 0.
bool AnalysePredicted(const CodingSettings& settings, MotionTestPicture& current,
                      MotionTestPicture& reference);

// Share of the macroblocks off the picture's border whose vector equals `expected`.
double ShareOfInner(const MotionVector* vectors, int columns, int rows, MotionVector expected);

}  // namespace venc
