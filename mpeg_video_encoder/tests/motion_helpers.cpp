/*
 * Makes pictures whose motion is known in advance, runs the analysis on them and measures how many
 * vectors came out right. Filling or loading a picture also refreshes its block statistics, so the
 * analysis never sees figures from older samples; luma written directly needs that step by hand.
 * The facts given to the analysis point into the picture, which must outlive them.
 */
#include "mpeg_video_encoder/tests/motion_helpers.h"

#include "mpeg_video_encoder/input/block_statistics.h"
#include "mpeg_video_encoder/motion/adaptive_analysis.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace venc {

MotionTestPicture::MotionTestPicture(int width_, int height_, std::uint8_t fCode,
                                     KernelChoice kernels)
    : width(width_), height(height_) {
  const std::uint8_t fCodes[4] = {fCode, fCode, fCode, fCode};
  format = MakeVideoFormat(width, height, 2, true, kernels, fCodes);
  record.Init(format);
  record.SetBlockSize(8);
  // The stride equals the width, with no padding. Fill's indexing and Load's single copy of the
  // plane both depend on this.
  record.SetGeometry(width, width / 2, height, height / 2, width, height);
  motion.Init(format, true);
}

void MotionTestPicture::Fill(const std::function<int(int x, int y)>& sample) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      record.Luma()[y * width + x] = static_cast<std::uint8_t>(sample(x, y));
  }
  Statistics();
}

void MotionTestPicture::Load(const std::uint8_t* luma) {
  std::memcpy(record.Luma(), luma,
              static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  Statistics();
}

void MotionTestPicture::Statistics() {
  BlockStatistics statistics(format.kernels);
  statistics.Configure(8, width, height, width, false);
  statistics.Compute(record.Luma(), record.Means(), record.Activities());
}

PictureFacts MotionTestPicture::Facts(int number, int codingType) {
  return {number, codingType, false, &record, &motion};
}

std::vector<std::vector<std::uint8_t>> PanFrames(const std::string& file, int width, int height,
                                                 int count, int dx, int dy) {
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  // The first picture is looped and the noise has no temporal flag, so only the crop moves. ffmpeg
  // holds the crop inside the 1024x768 source, so a long or fast pan stops at the edge.
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1024x768:rate=25 -vf "
      "\"loop=loop=-1:size=1:start=0,format=yuv420p,noise=c0s=60:c0f=u,gblur=sigma=1.5,crop=" +
      size + ":x='" + std::to_string(dx) + "*n':y='" + std::to_string(dy) + "*n'\" -frames:v " +
      std::to_string(count) + " -f rawvideo '" + file + "' 2>/dev/null";
  std::vector<std::vector<std::uint8_t>> frames;
  if (std::system(command.c_str()) != 0) return frames;
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return frames;
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // A 4:2:0 frame is one and a half times its luma: 64x48 reads 4608 bytes and keeps 3072. A short
  // last read ends the loop.
  std::vector<std::uint8_t> frame(luma * 3 / 2);
  while (std::fread(frame.data(), 1, frame.size(), in) == frame.size())
    frames.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(luma));
  std::fclose(in);
  return frames;
}

bool AnalysePredicted(const CodingSettings& settings, MotionTestPicture& current,
                      MotionTestPicture& reference) {
  AdaptiveAnalysis analysis;
  if (!analysis.Init(settings, current.format)) return false;
  AnalysisPicture picture;
  picture.current = current.Facts(1, kPredictedPicture);
  picture.forward = reference.Facts(0, kIntraPicture);
  return analysis.AnalysePicture(picture);
}

double ShareOfInner(const MotionVector* vectors, int columns, int rows, MotionVector expected) {
  int inner = 0, hits = 0;
  for (int r = 1; r + 1 < rows; ++r) {
    for (int c = 1; c + 1 < columns; ++c) {
      ++inner;
      hits += vectors[r * columns + c] == expected;
    }
  }
  // A 5 by 4 grid has 3 x 2 = 6 inner macroblocks. With fewer than three columns or rows there are
  // none, and the result is 0 instead of a division by zero.
  return inner > 0 ? static_cast<double>(hits) / inner : 0.0;
}

}  // namespace venc
