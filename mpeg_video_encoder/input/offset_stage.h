#pragma once

#include "mpeg_video_encoder/common/plane_memory.h"
#include "mpeg_video_encoder/input/input_kernels.h"

#include <cstdint>

namespace venc {

// Unpacks the board's packed 4:2:2 picture into three planes and moves it
// left by the chroma offset (right when negative); an input narrower than the
// picture (negative luma offset) gets black margins.
class OffsetStage {
 public:
  explicit OffsetStage(KernelChoice choice);

  // False for a level other than 1..3 and for offsets the picture cannot
  // take: input rows that are not a positive multiple of 16 pixels, or a
  // shift of 32 pixels or more, which would read outside the picture.
  bool Configure(int width, int height, int lumaOffset, int chromaOffset, bool interlaced);
  // The picture holds height rows of (width + luma offset) pixels.
  bool Convert(const std::uint8_t* picture, const Planes& destination) const;

 private:
  void PaintMargins(std::uint8_t* luma, std::uint8_t* cb, std::uint8_t* cr,
                    const Planes& destination) const;

  KernelChoice choice_;
  UnpackRowFn unpack_ = nullptr;
  int width_ = 0, height_ = 0;
  bool interlaced_ = false;
  int lumaOffset_ = 0, chromaOffset_ = 0;
};

}  // namespace venc
