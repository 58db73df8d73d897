#pragma once

#include "mpeg_video_encoder/common/frame_record.h"
#include "mpeg_video_encoder/common/motion_data.h"

#include <cstdint>

namespace venc {

enum CodingType { kIntraPicture = 1, kPredictedPicture = 2, kBidirectionalPicture = 3 };

// One picture as the analysis sees it. A reference without a frame record is absent.
struct PictureFacts {
  int number = 0;  // display order
  int codingType = 0;
  bool bypass = false;
  FrameRecord* record = nullptr;
  MacroblockMotionData* motion = nullptr;

  bool Present() const { return record != nullptr; }
};

// A picture to analyse with its references resolved by the caller.
struct AnalysisPicture {
  PictureFacts current;
  PictureFacts forward;
  PictureFacts backward;
  int sizeCode = 8;
  std::uint8_t* patternFlag = nullptr;  // set when the even rows are rebuilt from the odd ones
};

}  // namespace venc
