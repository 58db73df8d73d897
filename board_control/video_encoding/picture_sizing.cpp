#include "board_control/video_encoding/picture_sizing.h"

#include <cstring>

#include "media_files/board_layout.h"

namespace boardctl {

SizingPlan PlanSizing(PictureSize input, PictureSize wanted) {
  SizingPlan plan;
  plan.input = input;
  // 704-wide pictures are taken 720 wide and shifted into place by the encoder.
  const bool centred = wanted.width == 704 && input.width == 720;
  plan.stored.width = centred || wanted.width >= input.width ? input.width : wanted.width;
  plan.stored.height = wanted.height < input.height ? wanted.height : input.height;
  const bool firstField = media::BoardFieldsApart(input.height) && plan.stored.height <= 288;
  plan.source = {input.width, firstField ? input.height / 2 : input.height};
  return plan;
}

// Until the board picture resizer joins, pictures go to the encoder unscaled.
void PictureSizer::Convert(const SizingPlan& plan, const std::uint8_t* input,
                           std::uint8_t* buffer) {
  std::memcpy(buffer, input, media::BoardPictureBytes(plan.input.width, plan.input.height));
}

}  // namespace boardctl
