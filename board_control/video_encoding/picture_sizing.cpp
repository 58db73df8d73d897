/*
 * Plans how a captured picture is brought to the encoder's size and carries the plan out.
 * PlanSizing must come first, as Convert picks its kernel from the plan alone and checks no buffer
 * size.
 */
#include "board_control/video_encoding/picture_sizing.h"

#include <cstring>

#include "board_control/image_scaling/image_resizer.h"
#include "media_files/board_layout.h"

namespace boardctl {

SizingPlan PlanSizing(PictureSize input, PictureSize wanted) {
  SizingPlan plan;
  plan.input = input;
  // 704-wide pictures are taken 720 wide and shifted into place by the encoder.
  const bool centred = wanted.width == 704 && input.width == 720;
  // Neither dimension is ever enlarged: a 352-wide input stays 352 when 480 is wanted.
  plan.stored.width = centred || wanted.width >= input.width ? input.width : wanted.width;
  plan.stored.height = wanted.height < input.height ? wanted.height : input.height;
  const bool firstField = media::BoardFieldsApart(input.height) && plan.stored.height <= 288;
  // For 720 x 576 with fields apart and 288 lines wanted, only the first 288 lines are read.
  plan.source = {input.width, firstField ? input.height / 2 : input.height};
  return plan;
}

PictureSizer::PictureSizer() : resizer_(std::make_unique<boardimg::c_ImageResizer>()) {}
PictureSizer::~PictureSizer() = default;

void PictureSizer::Convert(const SizingPlan& plan, const std::uint8_t* input,
                           std::uint8_t* buffer) {
  const PictureSize& stored = plan.stored;
  if (plan.input.width == 720 && (stored.width == 352 || stored.width == 320)) {
    boardimg::Decimate720To352(input, buffer, 720, stored.height);
  } else if (plan.input.width == 720 && stored.width == 480) {
    boardimg::Scale720To480(input, buffer, 720, stored.height);
  } else if (stored.width < plan.input.width && (stored.width == 176 || stored.width == 160)) {
    if (resizer_->SetSize({plan.source.width, plan.source.height}, {stored.width, stored.height}))
      resizer_->Resize(input, buffer);
  } else {
    // Copies the whole input, so the buffer must hold that and not just the stored size.
    std::memcpy(buffer, input, media::BoardPictureBytes(plan.input.width, plan.input.height));
  }
}

}  // namespace boardctl
