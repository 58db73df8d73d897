#pragma once

#include "mpeg_video_encoder/common/plane_memory.h"
#include "mpeg_video_encoder/input/input_kernels.h"

namespace venc {

// Turns 4:2:2 chroma planes into 4:2:0 in place: progressive pictures average
// row pairs, interlaced ones reduce each field on its own with 3:1 weights.
class ChromaConverter {
 public:
  ChromaConverter(int deliveredChroma, int codedChroma, bool topFieldFirst, KernelChoice choice);

  // False for a level other than 1..3 or a pair other than 4:2:2 to 4:2:0.
  bool SetGeometry(int sizeCode, int width, int height, bool interlaced);
  void Convert(const Planes& planes) const;

 private:
  void ConvertPlane(std::uint8_t* plane, int stride) const;

  KernelChoice choice_;
  InputKernels kernels_{};
  int deliveredChroma_, codedChroma_;
  bool topFieldFirst_;
  int sizeCode_ = 0;
  int width_ = 0, height_ = 0;
  bool interlaced_ = false;
};

}  // namespace venc
