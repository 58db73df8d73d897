// Bringing a captured board-layout picture to the size the encoder takes: the
// fixed-ratio kernels for 720-wide input, the general resizer for the smallest
// sizes, a plain copy otherwise. A picture of more than 288 lines holds its first
// field first, so taking its first half halves the height.
#pragma once

#include <cstdint>
#include <memory>

#include "board_control/video_encoding/coded_size.h"

namespace boardimg {
class c_ImageResizer;
}

namespace boardctl {

struct SizingPlan {
  PictureSize input;   // the captured picture
  PictureSize source;  // the part of it the conversion reads
  PictureSize stored;  // the picture handed to the encoder
};

// The plan for a captured picture and the size the encoder wants.
SizingPlan PlanSizing(PictureSize input, PictureSize wanted);

class PictureSizer {
 public:
  PictureSizer();
  ~PictureSizer();
  PictureSizer(const PictureSizer&) = delete;
  PictureSizer& operator=(const PictureSizer&) = delete;

  // Writes the stored picture of the plan into the buffer.
  void Convert(const SizingPlan& plan, const std::uint8_t* input, std::uint8_t* buffer);

 private:
  std::unique_ptr<boardimg::c_ImageResizer> resizer_;
};

}  // namespace boardctl
