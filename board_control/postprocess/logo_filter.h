// The frame filter of the post-processing library: blends the logo into the
// luma plane of each picture, in place.
#pragma once

#include "mpeg_video_encoder/frame_filter.h"

namespace kr4pp {

class LogoFilter final : public venc::FrameFilter {
 public:
  bool Filter(const venc::Planes& source, const venc::Planes& destination) override;
  bool Reconfigure(int sizeCode, int width, int height, bool interlaced) override;

 private:
  int width_ = 0;
  int height_ = 0;
};

}  // namespace kr4pp
